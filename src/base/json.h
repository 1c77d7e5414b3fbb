// The JSON writer every file and answer of korvo is written with. Output is byte-exact:
// members in the order they were added, two-space indentation when asked, [] and {} for empty
// containers, and the string escaping described at Quote.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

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

// Name is a member name quoted once, for members written many times (Writer::Key).
class Name {
 public:
  explicit Name(std::string_view name) : quoted_(Quote(name)) {}
  std::string_view quoted() const { return quoted_; }

 private:
  std::string quoted_;
};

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
  void Key(const Name& k);
  void String(std::string_view s);
  // QuotedString writes a string value given as Quote wrote it: a text written many times is
  // then escaped once.
  void QuotedString(std::string_view quoted);
  void Int(int64_t i);
  void Bool(bool b);
  void Null();
  void Write(const Value& v);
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
    void Grow(size_t k);
    std::unique_ptr<char[]> p_;
    size_t n_ = 0, cap_ = 0, flushed_at_ = 0;
  };

 private:
  void Open(char c);
  void Close(char c);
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
