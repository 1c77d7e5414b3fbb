#include "base/json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
  // Sixteen bytes per step: below 0x20 or from 0x80 (both below 0x20 as signed bytes), or one
  // of the five escaped signs.
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
  const __m128i lt = _mm_set1_epi8('<'), gt = _mm_set1_epi8('>'), amp = _mm_set1_epi8('&');
  for (; i + 16 <= s.size(); i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    __m128i bad = _mm_or_si128(_mm_cmplt_epi8(v, space), _mm_cmpeq_epi8(v, quote));
    bad = _mm_or_si128(bad, _mm_or_si128(_mm_cmpeq_epi8(v, backslash), _mm_cmpeq_epi8(v, lt)));
    bad = _mm_or_si128(bad, _mm_or_si128(_mm_cmpeq_epi8(v, gt), _mm_cmpeq_epi8(v, amp)));
    if (const int mask = _mm_movemask_epi8(bad); mask != 0) return i + static_cast<size_t>(__builtin_ctz(mask));
  }
#endif
  while (i < s.size() && kPlain[static_cast<unsigned char>(s[i])]) ++i;
  return i;
}

void QuoteTo(std::string& out, std::string_view s) {
  static const char* hex = "0123456789abcdef";
  size_t i = PlainRun(s);
  if (i == s.size()) {  // most text needs no escape at all
    const size_t at = out.size();
    out.resize(at + s.size() + 2);
    char* p = out.data() + at;
    p[0] = '"';
    if (!s.empty()) std::memcpy(p + 1, s.data(), s.size());
    p[s.size() + 1] = '"';
    return;
  }
  out += '"';
  out.append(s.data(), i);
  while (i < s.size()) {
    // Most text needs no escape: copy each such run in one piece.
    const size_t run = i + PlainRun(s.substr(i));
    if (run > i) {
      out.append(s.data() + i, run - i);
      i = run;
      if (i == s.size()) break;
    }
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '<': out += "\\u003c"; break;
        case '>': out += "\\u003e"; break;
        case '&': out += "\\u0026"; break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xF];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    size_t n = ValidRuneLen(s, i);
    if (n == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  out += '"';
}

void NumberTo(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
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
  out += buf;
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  QuoteTo(out, s);
  return out;
}

void Writer::Flush() {
  if (!sink_ || out_.empty()) return;
  sink_(out_);
  out_.clear();
}

void Writer::BeforeValue() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (counts_.empty()) return;
  if (counts_.back()++ > 0) out_ += ',';
  if (indent_) NewLine(counts_.size());
}

void Writer::NewLine(size_t depth) {
  // A line feed and the indentation in one append (deeper levels are not met in practice).
  static const std::string kBreak = "\n" + std::string(254, ' ');
  const size_t n = depth * 2;
  const size_t first = std::min(n, kBreak.size() - 1);
  out_.append(kBreak, 0, 1 + first);
  if (n > first) out_.append(n - first, ' ');
}

void Writer::Open(char c) {
  BeforeValue();
  out_ += c;
  counts_.push_back(0);
}

void Writer::Close(char c) {
  int n = counts_.back();
  counts_.pop_back();
  if (n > 0 && indent_) NewLine(counts_.size());
  out_ += c;
  MaybeFlush();
}

void Writer::Key(std::string_view k) {
  BeforeValue();
  QuoteTo(out_, k);
  out_ += indent_ ? ": " : ":";
  after_key_ = true;
}

void Writer::QuotedString(std::string_view quoted) {
  BeforeValue();
  out_.append(quoted);
  MaybeFlush();
}

void Writer::String(std::string_view s) {
  BeforeValue();
  QuoteTo(out_, s);
  MaybeFlush();
}

void Writer::Int(int64_t i) {
  BeforeValue();
  char buf[24];
  auto end = std::to_chars(buf, buf + sizeof buf, i).ptr;
  out_.append(buf, static_cast<size_t>(end - buf));
}

void Writer::Bool(bool b) {
  BeforeValue();
  out_ += b ? "true" : "false";
}

void Writer::Null() {
  BeforeValue();
  out_ += "null";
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
