// store.json's bytes. Written with the shared JSON writer; read by a reader of its own that
// knows the store's shape, because a large history (tens of megabytes) must load in a few
// tens of milliseconds, which a general JSON tree cannot do.
#include <climits>
#include <cstring>
#include <vector>

#include "base/json.h"
#include "memory/internal/store.h"

namespace korvo::memory::internal {

namespace {

void writeSnapshot(base::json::Writer& w, const Snapshot& s) {
  w.BeginObject();
  w.Key("at");
  w.String(s.at);
  w.Key("health");
  w.Int(s.health);
  w.Key("grade");
  w.String(s.grade);
  w.Key("files");
  w.Int(s.files);
  w.Key("endpoints");
  w.Int(s.endpoints);
  w.Key("deps");
  w.Int(s.deps);
  w.Key("notes");
  w.Int(s.notes);
  w.Key("debt");
  w.Int(s.debt);
  w.Key("vulns");
  w.Int(s.vulns);
  w.Key("vuln_critical");
  w.Int(s.vuln_critical);
  w.Key("vuln_high");
  w.Int(s.vuln_high);
  w.Key("vuln_ids");
  if (s.vuln_ids.empty()) {
    w.Null();
  } else {
    w.BeginArray();
    for (const auto& id : s.vuln_ids) w.String(id);
    w.EndArray();
  }
  w.Key("audited");
  w.Bool(s.audited);
  w.EndObject();
}

// member gives "\"k\" what", the text of a fault in member k. (Built by appending: GCC 12
// warns falsely about a chain of + here.)
std::string member(std::string_view k, std::string_view what) {
  std::string s;
  s.reserve(k.size() + what.size() + 3);
  s += '"';
  s.append(k);
  s += "\" ";
  s.append(what);
  return s;
}

// Reader walks the bytes once. Every step gives false on the first fault, which err_ records
// with its byte offset; the caller stops there.
class Reader {
 public:
  explicit Reader(std::string_view text) : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

  const std::string& error() const { return err_; }

  bool store(Store* out) {
    if (end_ - p_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0) p_ += 3;  // a byte-order mark
    ws();
    if (!expect('{', "the file is not a JSON object")) return false;
    bool ok = members([&](std::string_view k) {
      if (k != "systems") return skipValue();
      out->systems.clear();
      if (null()) return true;
      return object("\"systems\" is not an object", [&](std::string_view sk) {
        System& sys = out->systems[std::string(sk)];
        sys = System{};
        return system(&sys);
      });
    });
    if (!ok) return false;
    ws();
    if (p_ != end_) return fail("unexpected text after the end");
    return true;
  }

 private:
  bool fail(std::string_view what) {
    if (err_.empty()) err_ = std::string(what) + " at byte " + std::to_string(p_ - begin_);
    return false;
  }

  void ws() {
    const char* p = p_;  // a local, so the loop need not store p_ at each byte
    while (p < end_) {
      // Indentation comes in long runs of blanks: eight at a time.
      if (end_ - p >= 8 && std::memcmp(p, "        ", 8) == 0) {
        p += 8;
        continue;
      }
      char c = *p;
      if (c != ' ' && c != '\n' && c != '\r' && c != '\t') break;
      ++p;
    }
    p_ = p;
  }

  bool expect(char c, std::string_view what) {
    if (p_ < end_ && *p_ == c) {
      ++p_;
      return true;
    }
    return fail(what);
  }

  // null consumes a null and tells whether there was one.
  bool null() {
    if (end_ - p_ >= 4 && std::memcmp(p_, "null", 4) == 0) {
      p_ += 4;
      return true;
    }
    return false;
  }

  // members reads the members of an object whose '{' was consumed, handing each key to f,
  // which must read the value.
  template <class F>
  bool members(F&& f) {
    ws();
    if (p_ < end_ && *p_ == '}') {
      ++p_;
      return true;
    }
    std::string owned;  // a name with escapes, decoded
    while (true) {
      ws();
      if (p_ >= end_ || *p_ != '"') return fail("expected a member name");
      std::string_view k;
      if (!name(&k, &owned)) return false;
      ws();
      if (!expect(':', "expected ':'")) return false;
      ws();
      if (!f(k)) return false;
      ws();
      if (p_ < end_ && *p_ == ',') {
        ++p_;
        continue;
      }
      return expect('}', "expected ',' or '}'");
    }
  }

  // name reads a member name whose '"' is next. A plain ASCII name is a view of the text
  // itself; any other is decoded into owned.
  bool name(std::string_view* out, std::string* owned) {
    const char* q = p_ + 1;
    const char* const end = end_;
    while (q < end && static_cast<unsigned char>(*q) >= 0x20 && static_cast<unsigned char>(*q) < 0x80 && *q != '"' &&
           *q != '\\') {
      ++q;
    }
    if (q < end_ && *q == '"') {
      *out = std::string_view(p_ + 1, static_cast<size_t>(q - p_ - 1));
      p_ = q + 1;
      return true;
    }
    if (!string(owned)) return false;
    *out = *owned;
    return true;
  }

  template <class F>
  bool object(std::string_view what, F&& f) {
    if (p_ >= end_ || *p_ != '{') return fail(what);
    ++p_;
    return members(f);
  }

  // elements reads an array whose '[' is next, handing each element to f at its first byte.
  template <class F>
  bool elements(std::string_view what, F&& f) {
    if (p_ >= end_ || *p_ != '[') return fail(what);
    ++p_;
    ws();
    if (p_ < end_ && *p_ == ']') {
      ++p_;
      return true;
    }
    while (true) {
      ws();
      if (!f()) return false;
      ws();
      if (p_ < end_ && *p_ == ',') {
        ++p_;
        continue;
      }
      return expect(']', "expected ',' or ']'");
    }
  }

  bool system(System* s) {
    return object("a system is not an object", [&](std::string_view k) {
      if (k == "name") return text(&s->name, k);
      if (k == "path") return text(&s->path, k);
      if (k == "added_at") return text(&s->added_at, k);
      if (k == "excludes") return text(&s->excludes, k);
      if (k == "snapshots") {
        s->snapshots.clear();
        if (null()) return true;
        return elements("\"snapshots\" is not a list", [&] {
          Snapshot& snap = s->snapshots.emplace_back();
          if (null()) return true;
          return snapshot(&snap);
        });
      }
      return skipValue();
    });
  }

  bool snapshot(Snapshot* s) {
    return object("a snapshot is not an object", [&](std::string_view k) {
      switch (k.size()) {
        case 2:
          if (k == "at") return text(&s->at, k);
          break;
        case 4:
          if (k == "deps") return integer(&s->deps, k);
          if (k == "debt") return integer(&s->debt, k);
          break;
        case 5:
          if (k == "grade") return text(&s->grade, k);
          if (k == "files") return integer(&s->files, k);
          if (k == "notes") return integer(&s->notes, k);
          if (k == "vulns") return integer(&s->vulns, k);
          break;
        case 6:
          if (k == "health") return integer(&s->health, k);
          break;
        case 7:
          if (k == "audited") return boolean(&s->audited, k);
          break;
        case 8:
          if (k == "vuln_ids") {
            s->vuln_ids.clear();
            if (null()) return true;
            return elements("\"vuln_ids\" is not a list", [&] {
              std::string& id = s->vuln_ids.emplace_back();
              if (null()) return true;
              if (p_ >= end_ || *p_ != '"') return fail("a vulnerability id is not a text");
              return string(&id);
            });
          }
          break;
        case 9:
          if (k == "endpoints") return integer(&s->endpoints, k);
          if (k == "vuln_high") return integer(&s->vuln_high, k);
          break;
        case 13:
          if (k == "vuln_critical") return integer(&s->vuln_critical, k);
          break;
      }
      return skipValue();
    });
  }

  bool text(std::string* out, std::string_view k) {
    out->clear();
    if (null()) return true;
    if (p_ >= end_ || *p_ != '"') return fail(member(k, "is not a text"));
    return string(out);
  }

  bool boolean(bool* out, std::string_view k) {
    if (null()) {
      *out = false;
    } else if (end_ - p_ >= 4 && std::memcmp(p_, "true", 4) == 0) {
      p_ += 4;
      *out = true;
    } else if (end_ - p_ >= 5 && std::memcmp(p_, "false", 5) == 0) {
      p_ += 5;
      *out = false;
    } else {
      return fail(member(k, "is not true or false"));
    }
    return true;
  }

  bool integer(int* out, std::string_view k) {
    if (null()) {
      *out = 0;
      return true;
    }
    const char* start = p_;
    bool neg = p_ < end_ && *p_ == '-';
    if (neg) ++p_;
    if (p_ >= end_ || *p_ < '0' || *p_ > '9' || (*p_ == '0' && p_ + 1 < end_ && p_[1] >= '0' && p_[1] <= '9')) {
      p_ = start;
      return fail(member(k, "is not a whole number"));
    }
    long long v = 0;
    for (; p_ < end_ && *p_ >= '0' && *p_ <= '9'; ++p_) {
      v = v * 10 + (*p_ - '0');
      if (v > static_cast<long long>(INT_MAX) + 1) break;
    }
    if (neg) v = -v;
    if (p_ < end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')) {
      p_ = start;
      return fail(member(k, "is not a whole number"));
    }
    if ((p_ < end_ && *p_ >= '0' && *p_ <= '9') || v > INT_MAX || v < INT_MIN) {
      p_ = start;
      return fail(member(k, "is out of range"));
    }
    *out = static_cast<int>(v);
    return true;
  }

  // number passes over a JSON number (its full grammar).
  bool number() {
    auto digits = [&] {
      const char* s = p_;
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
      return p_ > s;
    };
    if (p_ < end_ && *p_ == '-') ++p_;
    if (p_ < end_ && *p_ == '0') {
      ++p_;
    } else if (!digits()) {
      return fail("bad number");
    }
    if (p_ < end_ && *p_ == '.') {
      ++p_;
      if (!digits()) return fail("bad number");
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!digits()) return fail("bad number");
    }
    return true;
  }

  static void putRune(std::string* out, unsigned cp) {
    if (cp < 0x80) {
      out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  bool hex4(unsigned* out) {
    if (end_ - p_ < 4) return fail("bad \\u escape");
    unsigned v = 0;
    for (int i = 0; i < 4; ++i) {
      char c = p_[i];
      v <<= 4;
      if (c >= '0' && c <= '9') {
        v |= static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        v |= static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        v |= static_cast<unsigned>(c - 'A' + 10);
      } else {
        return fail("bad \\u escape");
      }
    }
    p_ += 4;
    *out = v;
    return true;
  }

  // utf8Len gives the length of the well-formed UTF-8 sequence at p_ (lead byte >= 0x80), or 0.
  size_t utf8Len() const {
    auto b = [&](ptrdiff_t k) { return static_cast<unsigned char>(p_[k]); };
    ptrdiff_t n = end_ - p_;
    unsigned char c = b(0);
    auto cont = [&](ptrdiff_t k, unsigned lo = 0x80, unsigned hi = 0xBF) { return k < n && b(k) >= lo && b(k) <= hi; };
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
      return cont(1, c == 0xE0 ? 0xA0 : 0x80, c == 0xED ? 0x9F : 0xBF) && cont(2) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
      return cont(1, c == 0xF0 ? 0x90 : 0x80, c == 0xF4 ? 0x8F : 0xBF) && cont(2) && cont(3) ? 4 : 0;
    }
    return 0;
  }

  // string reads a JSON string whose '"' is next into out (replacing it).
  bool string(std::string* out) {
    out->clear();
    ++p_;
    while (true) {
      const char* run = p_;
      while (p_ < end_) {
        auto c = static_cast<unsigned char>(*p_);
        if (c == '"' || c == '\\' || c < 0x20) break;
        if (c >= 0x80) {
          size_t n = utf8Len();
          if (n == 0) {
            out->append(run, p_);
            return fail("a text is not UTF-8");
          }
          p_ += n;
        } else {
          ++p_;
        }
      }
      out->append(run, p_);
      if (p_ >= end_) return fail("a text is not closed");
      char c = *p_;
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c != '\\') return fail("a control character inside a text");
      ++p_;
      if (p_ >= end_) return fail("a text is not closed");
      char e = *p_++;
      switch (e) {
        case '"': out->push_back('"'); break;
        case '\\': out->push_back('\\'); break;
        case '/': out->push_back('/'); break;
        case 'b': out->push_back('\b'); break;
        case 'f': out->push_back('\f'); break;
        case 'n': out->push_back('\n'); break;
        case 'r': out->push_back('\r'); break;
        case 't': out->push_back('\t'); break;
        case 'u': {
          unsigned cp = 0;
          if (!hex4(&cp)) return false;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("a lone low surrogate escape");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            unsigned lo = 0;
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return fail("a lone high surrogate escape");
            p_ += 2;
            if (!hex4(&lo)) return false;
            if (lo < 0xDC00 || lo > 0xDFFF) return fail("a lone high surrogate escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          }
          putRune(out, cp);
          break;
        }
        default:
          --p_;
          return fail("bad escape");
      }
    }
  }

  // skipValue passes over one value of any shape, checking it; nesting is followed without
  // recursion, so no depth overflows the stack.
  bool skipValue() {
    std::vector<char> open;
    while (true) {
      ws();
      if (p_ >= end_) return fail("expected a value");
      bool done = true;  // a whole value was read (not just a container opened)
      switch (*p_) {
        case '{':
          ++p_;
          ws();
          if (p_ < end_ && *p_ == '}') {
            ++p_;
          } else {
            open.push_back('}');
            if (!memberHead()) return false;
            done = false;
          }
          break;
        case '[':
          ++p_;
          ws();
          if (p_ < end_ && *p_ == ']') {
            ++p_;
          } else {
            open.push_back(']');
            done = false;
          }
          break;
        case '"':
          if (!string(&scratch_)) return false;
          break;
        case 't':
        case 'f':
        case 'n': {
          const char* word = *p_ == 't' ? "true" : *p_ == 'f' ? "false" : "null";
          size_t n = std::strlen(word);
          if (static_cast<size_t>(end_ - p_) < n || std::memcmp(p_, word, n) != 0) return fail("expected a value");
          p_ += n;
          break;
        }
        default:
          if (*p_ != '-' && (*p_ < '0' || *p_ > '9')) return fail("expected a value");
          if (!number()) return false;
      }
      if (!done) continue;
      // After a value: close finished containers, or move to the next member or element.
      while (true) {
        if (open.empty()) return true;
        ws();
        if (p_ < end_ && *p_ == ',') {
          ++p_;
          if (open.back() == '}' && !memberHead()) return false;
          break;
        }
        if (p_ < end_ && *p_ == open.back()) {
          ++p_;
          open.pop_back();
          continue;
        }
        return fail(open.back() == '}' ? "expected ',' or '}'" : "expected ',' or ']'");
      }
    }
  }

  // memberHead reads a member's name and colon.
  bool memberHead() {
    ws();
    if (p_ >= end_ || *p_ != '"') return fail("expected a member name");
    if (!string(&scratch_)) return false;
    ws();
    return expect(':', "expected ':'");
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  std::string scratch_;
  std::string err_;
};

}  // namespace

std::string encodeStore(const Store& s) {
  // The text is gathered into one buffer of about its final size (a snapshot takes some 400
  // bytes), so a long history is not copied over and over as it grows.
  size_t estimate = 64;
  for (const auto& [k, sys] : s.systems) {
    estimate += 256 + 2 * k.size() + sys.name.size() + sys.excludes.size();
    for (const auto& snap : sys.snapshots) estimate += 400 + 32 * snap.vuln_ids.size();
  }
  std::string bytes;
  bytes.reserve(estimate);
  base::json::Writer w(true, [&bytes](std::string_view piece) { bytes.append(piece); });
  w.BeginObject();
  w.Key("systems");
  w.BeginObject();
  for (const auto& [k, sys] : s.systems) {
    w.Key(k);
    w.BeginObject();
    w.Key("name");
    w.String(sys.name);
    w.Key("path");
    w.String(sys.path);
    w.Key("added_at");
    w.String(sys.added_at);
    if (!sys.excludes.empty()) {
      w.Key("excludes");
      w.String(sys.excludes);
    }
    w.Key("snapshots");
    w.BeginArray();
    for (const auto& snap : sys.snapshots) writeSnapshot(w, snap);
    w.EndArray();
    w.EndObject();
  }
  w.EndObject();
  w.EndObject();
  w.Flush();
  return bytes;
}

base::Status decodeStore(std::string_view text, Store* out) {
  Store fresh;
  Reader r(text);
  if (!r.store(&fresh)) return base::Error(r.error());
  out->systems = std::move(fresh.systems);
  return base::Status::Ok();
}

}  // namespace korvo::memory::internal
