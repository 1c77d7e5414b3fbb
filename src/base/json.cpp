#include "base/json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

namespace korvo::base::json {

Value Value::Table(const std::map<std::string, int>& m) {
  Object o;
  o.reserve(m.size());
  for (const auto& [k, v] : m) o.emplace_back(k, Value(v));
  return Value(std::move(o));
}

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when the byte there does not start one.
size_t ValidRuneLen(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  size_t n = s.size() - i;
  auto cont = [&](size_t k, unsigned lo = 0x80, unsigned hi = 0xBF) {
    return k < s.size() && b(k) >= lo && b(k) <= hi;
  };
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return (n >= 2 && cont(i + 1)) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    unsigned lo = c == 0xE0 ? 0xA0 : 0x80;
    unsigned hi = c == 0xED ? 0x9F : 0xBF;
    return (cont(i + 1, lo, hi) && cont(i + 2)) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    unsigned lo = c == 0xF0 ? 0x90 : 0x80;
    unsigned hi = c == 0xF4 ? 0x8F : 0xBF;
    return (cont(i + 1, lo, hi) && cont(i + 2) && cont(i + 3)) ? 4 : 0;
  }
  return 0;
}

// kPlain marks the bytes a string writes as they are, whatever surrounds them: printable ASCII
// except the quotation mark, the backslash and < > &.
constexpr auto kPlain = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
  return t;
}();

// PlainRun gives the length of the run of kPlain bytes s begins with.
size_t PlainRun(std::string_view s) {
  size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= s.size(); i += 16) {  // sixteen bytes per step
    if (const int mask = internal::NotPlain16(s.data() + i); mask != 0) return i + static_cast<size_t>(__builtin_ctz(mask));
  }
#endif
  while (i < s.size() && kPlain[static_cast<unsigned char>(s[i])]) ++i;
  return i;
}

}  // namespace

namespace internal {

char* QuoteAny(char* q, std::string_view s) {
  static const char* hex = "0123456789abcdef";
  auto put = [&q](std::string_view t) {
    std::memcpy(q, t.data(), t.size());
    q += t.size();
  };
  *q++ = '"';
  size_t i = 0;
  while (i < s.size()) {
    // Most text needs no escape: copy each such run in one piece.
    if (const size_t run = PlainRun(std::string_view(s.data() + i, s.size() - i)); run > 0) {
      Copy(q, s.data() + i, run);
      q += run;
      i += run;
      if (i == s.size()) break;
    }
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': put("\\\""); break;
        case '\\': put("\\\\"); break;
        case '\n': put("\\n"); break;
        case '\r': put("\\r"); break;
        case '\t': put("\\t"); break;
        case '<': put("\\u003c"); break;
        case '>': put("\\u003e"); break;
        case '&': put("\\u0026"); break;
        default:  // a control character: printable ones are all plain
          put("\\u00");
          *q++ = hex[c >> 4];
          *q++ = hex[c & 0xF];
      }
      ++i;
      continue;
    }
    const size_t n = ValidRuneLen(s, i);
    if (n == 0) {
      put("\\ufffd");
      ++i;
      continue;
    }
    if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
      put(static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029");
    } else {
      put(s.substr(i, n));
    }
    i += n;
  }
  *q++ = '"';
  return q;
}

}  // namespace internal

namespace {

using internal::QuoteInto;

void QuoteTo(Writer::Buffer& out, std::string_view s) {
  char* at = out.Room(Writer::QuotedRoom(s.size()));
  out.Commit(static_cast<size_t>(QuoteInto(at, s) - at));
}

// Blanks writes n blanks at q and gives the end.
char* Blanks(char* q, size_t n) {
  for (; n >= 8; n -= 8, q += 8) std::memcpy(q, "        ", 8);
  for (; n > 0; --n) *q++ = ' ';
  return q;
}

void NumberTo(Writer::Buffer& out, double d) {
  if (!std::isfinite(d)) {
    out.Put("null");
    return;
  }
  char buf[64];
  if (d == std::floor(d) && std::fabs(d) < 1e15) {
    std::snprintf(buf, sizeof buf, "%.0f", d);
  } else {
    std::snprintf(buf, sizeof buf, "%.17g", d);
    // Prefer the shortest text that reads back as the same number.
    for (int prec = 1; prec <= 17; ++prec) {
      char b2[64];
      std::snprintf(b2, sizeof b2, "%.*g", prec, d);
      if (std::strtod(b2, nullptr) == d) {
        std::snprintf(buf, sizeof buf, "%s", b2);
        break;
      }
    }
  }
  out.Put(std::string_view(buf));
}

}  // namespace

std::string Quote(std::string_view s) {
  Writer::Buffer out;
  QuoteTo(out, s);
  return std::string(out.view());
}

void Writer::Flush() {
  if (!sink_ || out_.empty()) return;
  sink_(out_.view());
  out_.clear();
}

Writer Writer::Continuation() const {
  Writer w(indent_);
  w.counts_ = counts_;
  w.counts_.back() = 1;  // the values it writes are not the first
  return w;
}

void Writer::Adopt(std::string_view text, int n) {
  counts_.back() += n;
  if (sink_) {  // no copy: the piece goes to the sink as it is
    Flush();
    sink_(text);
    return;
  }
  out_.Put(text);
}

std::string Writer::Take() {
  std::string text(out_.view());
  out_ = Buffer();
  return text;
}

void Writer::Buffer::Grow(size_t k) {
  // Doubling; a flushed buffer past its flush size grows only by it, as it is emptied there.
  const size_t doubled = flushed_at_ != 0 && cap_ >= flushed_at_ ? cap_ + flushed_at_ : cap_ * 2;
  size_t cap = std::max({doubled, n_ + k, size_t{4096}});
  // Past 64 KiB, straight to a mebibyte or more: a block that large is mapped on its own, so
  // only the pages written are ever touched and growing it further remaps them, never copies.
  constexpr size_t kSmall = size_t{64} << 10;
  if (cap > kSmall) cap = std::max(cap, flushed_at_ != 0 ? flushed_at_ + kSmall : size_t{1} << 20);
  void* grown = std::realloc(p_.get(), cap);
  if (grown == nullptr) throw std::bad_alloc();
  (void)p_.release();
  p_.reset(static_cast<char*>(grown));
  cap_ = cap;
}

void Writer::BeforeValue() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (counts_.empty()) return;
  char* at = out_.Room(2 + 2 * counts_.size());
  out_.Commit(static_cast<size_t>(Separate(at) - at));
}

char* Writer::Separate(char* q) {
  if (counts_.back()++ > 0) *q++ = ',';
  if (indent_) {
    *q++ = '\n';
    q = Blanks(q, 2 * counts_.size());
  }
  return q;
}

void Writer::NewLine(size_t depth) {
  char* at = out_.Room(1 + 2 * depth);
  *at = '\n';
  out_.Commit(static_cast<size_t>(Blanks(at + 1, 2 * depth) - at));
}

void Writer::Open(char c) {
  BeforeValue();
  out_.Put(c);
  counts_.push_back(0);
}

void Writer::Close(char c) {
  int n = counts_.back();
  counts_.pop_back();
  if (n > 0 && indent_) NewLine(counts_.size());
  out_.Put(c);
  MaybeFlush();
}

void Writer::Key(std::string_view k) {
  // The separator, the line break and indentation, the quoted key and its colon, in one piece:
  // inside an object a key always comes after a value or first.
  char* at = out_.Room(2 + 2 * counts_.size() + Writer::QuotedRoom(k.size()) + 2);
  EndKey(at, QuoteInto(Separate(at), k));
}

void Writer::EndKey(char* at, char* q) {
  *q++ = ':';
  if (indent_) *q++ = ' ';
  out_.Commit(static_cast<size_t>(q - at));
  after_key_ = true;
}

void Writer::QuotedString(std::string_view quoted) {
  BeforeValue();
  out_.Put(quoted);
  MaybeFlush();
}

void Writer::String(std::string_view s) {
  BeforeValue();
  QuoteTo(out_, s);
  MaybeFlush();
}

Writer::Shape Writer::MakeShape(std::initializer_list<std::string_view> keys) const {
  // The members sit one level below the open container, the closing brace at its level.
  const size_t depth = counts_.size();
  Shape s;
  for (std::string_view key : keys) {
    std::string before(s.before_.empty() ? "{" : ",");
    if (indent_) before.append(1, '\n').append(2 * (depth + 1), ' ');
    before.append(Quote(key)).append(indent_ ? ": " : ":");
    s.before_.push_back(std::move(before));
  }
  if (indent_) s.lead_.append(1, '\n').append(2 * depth, ' ');
  s.end_ = s.lead_ + "}";
  return s;
}

void Writer::Shape::Fix(const Shape& from, size_t k, Quoted v) {
  const size_t n = from.before_.size();
  lead_.assign(from.lead_);
  before_.resize(n - 1);
  for (size_t i = 0; i < k; ++i) before_[i].assign(from.before_[i]);
  if (k + 1 == n) {  // the last value: what follows it is the end
    end_.assign(from.before_[k]).append(v.text).append(from.end_);
    return;
  }
  before_[k].assign(from.before_[k]).append(v.text).append(from.before_[k + 1]);
  for (size_t i = k + 2; i < n; ++i) before_[i - 1].assign(from.before_[i]);
  end_.assign(from.end_);
}

void Writer::Int(int64_t i) {
  BeforeValue();
  char* at = out_.Room(24);
  out_.Commit(static_cast<size_t>(std::to_chars(at, at + 24, i).ptr - at));
}

void Writer::Bool(bool b) {
  BeforeValue();
  out_.Put(b ? std::string_view("true") : std::string_view("false"));
}

void Writer::Null() {
  BeforeValue();
  out_.Put(std::string_view("null"));
}

void Writer::Write(const Value& v) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          Null();
        } else if constexpr (std::is_same_v<T, bool>) {
          Bool(x);
        } else if constexpr (std::is_same_v<T, int64_t>) {
          Int(x);
        } else if constexpr (std::is_same_v<T, double>) {
          BeforeValue();
          NumberTo(out_, x);
        } else if constexpr (std::is_same_v<T, std::string>) {
          String(x);
        } else if constexpr (std::is_same_v<T, Array>) {
          BeginArray();
          for (const auto& e : x) Write(e);
          EndArray();
        } else {
          BeginObject();
          for (const auto& [k, e] : x) {
            Key(k);
            Write(e);
          }
          EndObject();
        }
      },
      v.variant());
}

std::string Encode(const Value& v) {
  Writer w(false);
  w.Write(v);
  return w.Take();
}

std::string EncodeIndent(const Value& v) {
  Writer w(true);
  w.Write(v);
  return w.Take();
}

}  // namespace korvo::base::json
