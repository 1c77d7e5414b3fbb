// The JSON writer every file and answer of korvo is written with. Output is byte-exact:
// members in the order they were added, two-space indentation when asked, [] and {} for empty
// containers, and the string escaping described at Quote.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace korvo::base::json {

class Value;
using Array = std::vector<Value>;
// Object members keep insertion order; callers add keys in the order they must be written.
using Object = std::vector<std::pair<std::string, Value>>;

class Value {
 public:
  Value() : v_(nullptr) {}  // null
  Value(std::nullptr_t) : v_(nullptr) {}
  Value(bool b) : v_(b) {}
  Value(int i) : v_(static_cast<int64_t>(i)) {}
  Value(int64_t i) : v_(i) {}
  Value(size_t i) : v_(static_cast<int64_t>(i)) {}
  Value(double d) : v_(d) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Object o) : v_(std::move(o)) {}

  // A table from text to integer, written with its keys in ascending byte order.
  static Value Table(const std::map<std::string, int>& m);

  const auto& variant() const { return v_; }

 private:
  std::variant<std::nullptr_t, bool, int64_t, double, std::string, Array, Object> v_;
};

// Quote gives s as a JSON string: quotation mark and backslash escaped; line feed, carriage
// return and tab as \n, \r, \t; other control characters as \u00xx (lower-case hex); <, >, & as
// \u003c, \u003e, \u0026; U+2028 and U+2029 as \u2028 and \u2029; every byte that is not part
// of valid UTF-8 as \ufffd. Everything else is written as it is.
std::string Quote(std::string_view s);

// The writer's inline pieces: copies of short texts and the quoting of short plain texts, which
// every member of a Shape goes through.
namespace internal {

#if defined(__SSE2__)
// NotPlain16 marks, one bit per byte, the bytes of the 16 at p that a string cannot write as
// they are, whatever surrounds them: below 0x20 or from 0x80 (both below 0x20 as signed
// bytes), or one of the five escaped signs.
inline int NotPlain16(const char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  __m128i bad = _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)), _mm_cmpeq_epi8(v, _mm_set1_epi8('"')));
  bad = _mm_or_si128(bad, _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\\')), _mm_cmpeq_epi8(v, _mm_set1_epi8('<'))));
  bad = _mm_or_si128(bad, _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('>')), _mm_cmpeq_epi8(v, _mm_set1_epi8('&'))));
  return _mm_movemask_epi8(bad);
}
#endif

// CopySmall copies n <= 16 bytes with fixed-size moves (no call, as a memcpy of unknown size
// would be): most keys and names are that short.
inline void CopySmall(char* d, const char* s, size_t n) {
  if (n >= 8) {
    uint64_t a, b;
    std::memcpy(&a, s, 8);
    std::memcpy(&b, s + n - 8, 8);
    std::memcpy(d, &a, 8);
    std::memcpy(d + n - 8, &b, 8);
  } else if (n >= 4) {
    uint32_t a, b;
    std::memcpy(&a, s, 4);
    std::memcpy(&b, s + n - 4, 4);
    std::memcpy(d, &a, 4);
    std::memcpy(d + n - 4, &b, 4);
  } else {
    for (size_t i = 0; i < n; ++i) d[i] = s[i];
  }
}

// Copy copies n bytes, short runs with CopySmall or two 16- or 32-byte moves.
inline void Copy(char* d, const char* s, size_t n) {
  if (n <= 16) {
    CopySmall(d, s, n);
  } else if (n <= 32) {
    char a[16], b[16];
    std::memcpy(a, s, 16);
    std::memcpy(b, s + n - 16, 16);
    std::memcpy(d, a, 16);
    std::memcpy(d + n - 16, b, 16);
  } else if (n <= 64) {  // a shape's joined texts are mostly this long
    char a[32], b[32];
    std::memcpy(a, s, 32);
    std::memcpy(b, s + n - 32, 32);
    std::memcpy(d, a, 32);
    std::memcpy(d + n - 32, b, 32);
  } else {
    std::memcpy(d, s, n);
  }
}

// QuoteAny is QuoteInto for any text.
char* QuoteAny(char* q, std::string_view s);

// QuoteInto writes s quoted at q, which has Writer::QuotedRoom(s.size()) bytes, and gives the end.
inline char* QuoteInto(char* q, std::string_view s) {
#if defined(__SSE2__)
  // A short text (most names and paths) is checked in one step, read from a padded copy so
  // that nothing past it is read.
  if (s.size() < 16) {
    char pad[16];
    std::memset(pad, 'a', sizeof pad);
    CopySmall(pad, s.data(), s.size());
    if (NotPlain16(pad) == 0) {
      *q++ = '"';
      CopySmall(q, s.data(), s.size());
      q += s.size();
      *q++ = '"';
      return q;
    }
  }
#endif
  return QuoteAny(q, s);
}

}  // namespace internal

// Writer streams JSON into a string with the same layout as EncodeIndent / Encode, without
// building a tree first (for large records). Calls must nest properly; inside an object every
// value is preceded by Key.
class Writer {
 public:
  explicit Writer(bool indent) : indent_(indent) {}
  // With a sink, the text is handed to it in pieces of about a mebibyte as it is written (and
  // the rest by Flush), so a large document never sits in memory whole.
  Writer(bool indent, std::function<void(std::string_view)> sink) : indent_(indent), sink_(std::move(sink)) {
    out_.FlushedAt(kFlushAt);
  }
  void BeginObject() { Open('{'); }
  void EndObject() { Close('}'); }
  void BeginArray() { Open('['); }
  void EndArray() { Close(']'); }
  void Key(std::string_view k);
  void String(std::string_view s);
  // QuotedString writes a string value given as Quote wrote it: a text written many times is
  // then escaped once.
  void QuotedString(std::string_view quoted);
  void Int(int64_t i);
  void Bool(bool b);
  void Null();
  void Write(const Value& v);
  // A text given as Quote wrote it.
  struct Quoted {
    std::string_view text;
  };
  // Shape is the fixed text of objects that have the same keys in the same order, written at
  // one depth: what comes before each value (the separator, line break and indentation, the
  // quoted key and its colon) and the end, made once, so that each such object is written in a
  // few copies (Shaped).
  class Shape {
   public:
    // With gives this shape with its value k (counted among the values it still takes) fixed
    // to v: Shaped then takes one value fewer and writes the same bytes, with the fixed value's
    // text joined to the texts around it. For many objects that share a value.
    Shape With(size_t k, Quoted v) const {
      Shape s;
      s.Fix(*this, k, v);
      return s;
    }
    // Fix makes this shape from.With(k, v), in the storage it already has: for a value fixed
    // anew for each run of objects.
    void Fix(const Shape& from, size_t k, Quoted v);

   private:
    friend class Writer;
    std::string lead_;  // the line break and indentation before an element of the container
    std::vector<std::string> before_;
    std::string end_;
  };
  // MakeShape gives the shape of objects with these keys written as values of the container
  // that is open now; Shaped may use it only there.
  Shape MakeShape(std::initializer_list<std::string_view> keys) const;
  // The most a quoted text of n bytes can take: each byte may become \u00xx, and both
  // quotation marks.
  static constexpr size_t QuotedRoom(size_t n) { return 6 * n + 2; }
  // Shaped writes one object of shape s as the next value, with one value per key, in key
  // order: a text (quoted here), a Quoted text or an integer. The bytes are those BeginObject,
  // Key and a value per key, and EndObject would write.
  template <class... V>
  void Shaped(const Shape& s, const V&... values) {
    static_assert(sizeof...(V) > 0);
    // One bound check for the whole object, then plain copies.
    size_t i = 0, room = 1 + s.lead_.size() + s.end_.size();
    ((room += s.before_[i++].size() + MaxLength(values)), ...);
    char* const at = out_.Room(room);
    char* q = Lead(at, s);
    i = 0;
    ((q = PutMember(q, s.before_[i++], values)), ...);
    q = Put(q, s.end_);
    out_.Commit(static_cast<size_t>(q - at));
    MaybeFlush();
  }
  // Continuation gives a writer, without a sink, for values of the array open here that come
  // after at least one: the text it holds (Take or Swap, as often as wanted), given back in
  // order to this writer's Adopt, makes the bytes this writer would have written for those
  // values. A part of a long array can so be written on another thread.
  Writer Continuation() const;
  // Adopt writes text a Continuation writer made, as n more values of the open array. With a
  // sink, the text goes to it as it is, after what is held.
  void Adopt(std::string_view text, int n);
  // Take gives the text written so far and leaves the writer empty.
  std::string Take();
  // Flush hands what is held to the sink.
  void Flush();

  // The text held: appending is a bound check and a copy, without a string's zero-filling.
  class Buffer {
   public:
    void Put(char c) {
      Room(1)[0] = c;
      ++n_;
    }
    void Put(std::string_view s) {
      if (s.empty()) return;
      std::memcpy(Room(s.size()), s.data(), s.size());
      n_ += s.size();
    }
    // Room gives space for k more bytes at the end; Commit then keeps the k' <= k written.
    char* Room(size_t k) {
      if (cap_ - n_ < k) Grow(k);
      return p_.get() + n_;
    }
    void Commit(size_t k) { n_ += k; }
    std::string_view view() const { return {p_.get(), n_}; }
    size_t size() const { return n_; }
    bool empty() const { return n_ == 0; }
    void clear() { n_ = 0; }

    // FlushedAt tells that the owner empties the buffer once it holds at least n bytes.
    void FlushedAt(size_t n) { flushed_at_ = n; }

   private:
    // Grown in place where the allocator can (a large block is moved by remapping its pages),
    // so growing neither copies the text nor touches fresh memory for it.
    struct Free {
      void operator()(char* p) const { std::free(p); }
    };
    void Grow(size_t k);
    std::unique_ptr<char, Free> p_;
    size_t n_ = 0, cap_ = 0, flushed_at_ = 0;
  };
  // Swap exchanges the text held with b's, so that a buffer can be handed on and another (one
  // handed back, emptied) reused without growing it again.
  void Swap(Buffer& b) { std::swap(out_, b); }

 private:
  void Open(char c);
  void Close(char c);
  // The most bytes a value of a Shape takes, and PutMember, which writes at q the text before
  // it, then the value, and gives the end. Lead writes at q what comes before the object itself,
  // as BeforeValue would, and gives the end.
  static size_t MaxLength(std::string_view text) { return QuotedRoom(text.size()); }
  static size_t MaxLength(Quoted text) { return text.text.size(); }
  static size_t MaxLength(int64_t) { return 20; }
  static char* Put(char* q, std::string_view text) {  // a plain copy
    internal::Copy(q, text.data(), text.size());
    return q + text.size();
  }
  static char* PutMember(char* q, std::string_view before, std::string_view text) {
    return internal::QuoteInto(Put(q, before), text);
  }
  static char* PutMember(char* q, std::string_view before, Quoted text) { return Put(Put(q, before), text.text); }
  static char* PutMember(char* q, std::string_view before, int64_t i) {
    q = Put(q, before);
    return std::to_chars(q, q + 20, i).ptr;
  }
  char* Lead(char* q, const Shape& s) {
    if (after_key_) {
      after_key_ = false;
      return q;
    }
    if (counts_.empty()) return q;
    if (counts_.back()++ > 0) *q++ = ',';
    return Put(q, s.lead_);
  }
  void BeforeValue();
  void NewLine(size_t depth);  // a line feed and depth levels of indentation
  // Separate writes at q (room for 2 + 2 * depth bytes) what comes before a member of the open
  // container, counting it, and gives the end.
  char* Separate(char* q);
  // EndKey ends the key begun at at and written up to q: the colon, and the key is held.
  void EndKey(char* at, char* q);
  void MaybeFlush() {
    if (sink_ && out_.size() >= kFlushAt) Flush();
  }
  static constexpr size_t kFlushAt = 1 << 20;
  bool indent_;
  std::function<void(std::string_view)> sink_;
  bool after_key_ = false;
  Buffer out_;
  std::vector<int> counts_;  // members written per open container
};

// Encode writes v compactly (no white space at all).
std::string Encode(const Value& v);
// EncodeIndent writes v with each member and element on its own line, two blanks per level,
// a blank after each colon and no line break at the end.
std::string EncodeIndent(const Value& v);

}  // namespace korvo::base::json
