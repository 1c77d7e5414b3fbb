#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "base/file.h"
#include "base/pattern.h"
#include "base/per_thread.h"
#include "base/prefilter.h"
#include "base/text.h"
#include "code/internal/match.h"

namespace korvo::code::internal {

namespace {

// RE2's \s and \w, which are ASCII whatever the encoding.
bool IsWord(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

// Pieces of the derived captures. Each follows its pattern part by part; where a part could
// take more than one length, the next part starts with a byte the part cannot take, so the
// greedy length is the only one that can lead to a match.
size_t SkipReSpace(std::string_view l, size_t i) {
  while (i < l.size() && base::IsReSpace(l[i])) ++i;
  return i;
}

bool Take(std::string_view l, size_t& i, std::string_view word) {
  if (l.substr(i, word.size()) != word) return false;
  i += word.size();
  return true;
}

// Take of word followed by \s+ (both taken), or nothing.
bool TakeSpaced(std::string_view l, size_t& i, std::string_view word) {
  size_t j = i;
  if (!Take(l, j, word)) return false;
  size_t k = SkipReSpace(l, j);
  if (k == j) return false;
  i = k;
  return true;
}

// TakeOptional takes each of words followed by \s+, in this order, where the line has it: the
// optional keywords a declaration may begin with.
void TakeOptional(std::string_view l, size_t& i, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words) TakeSpaced(l, i, w);
}

// [A-Za-z_]\w* (with $ among both when dollar), or an empty view.
std::string_view Ident(std::string_view l, size_t i, bool dollar) {
  auto first = [&](char c) { return (IsWord(c) && !(c >= '0' && c <= '9')) || (dollar && c == '$'); };
  if (i >= l.size() || !first(l[i])) return {};
  size_t j = i + 1;
  while (j < l.size() && (IsWord(l[j]) || (dollar && l[j] == '$'))) ++j;
  return l.substr(i, j - i);
}

// ^\s*def\s+(?:self\.)?([A-Za-z_]\w*[?!]?)
std::string_view DeriveRubyDef(std::string_view l) {
  size_t i = SkipReSpace(l, 0);
  if (!TakeSpaced(l, i, "def")) return {};
  // "self." is taken when a name can follow it; otherwise the name is "self" itself.
  if (l.substr(i, 5) == "self." && !Ident(l, i + 5, false).empty()) i += 5;
  std::string_view name = Ident(l, i, false);
  if (name.empty()) return {};
  size_t end = i + name.size();
  if (end < l.size() && (l[end] == '?' || l[end] == '!')) ++end;
  return l.substr(i, end - i);
}

// ^\s*(?:public|private|protected|static|\s)*function\s+([A-Za-z_]\w*)\s*\(
std::string_view DerivePhpFunction(std::string_view l) {
  size_t i = 0;
  while (i < l.size()) {
    if (base::IsReSpace(l[i])) {
      ++i;
    } else if (!(Take(l, i, "public") || Take(l, i, "private") || Take(l, i, "protected") || Take(l, i, "static"))) {
      break;
    }
  }
  if (!TakeSpaced(l, i, "function")) return {};
  return Ident(l, i, false);
}

// ^\s*(?:export\s+)?(?:default\s+)?(?:async\s+)?function\s*\*?\s*([A-Za-z_$][\w$]*)\s*\(
std::string_view DeriveJsFunction(std::string_view l) {
  size_t i = SkipReSpace(l, 0);
  TakeOptional(l, i, {"export", "default", "async"});
  if (!Take(l, i, "function")) return {};
  i = SkipReSpace(l, i);
  if (i < l.size() && l[i] == '*') ++i;
  i = SkipReSpace(l, i);
  return Ident(l, i, true);
}

// ^\s*(?:export\s+)?(?:const|let|var)\s+([A-Za-z_$][\w$]*)\s*=...
std::string_view DeriveJsArrow(std::string_view l) {
  size_t i = SkipReSpace(l, 0);
  TakeSpaced(l, i, "export");
  if (!(TakeSpaced(l, i, "const") || TakeSpaced(l, i, "let") || TakeSpaced(l, i, "var"))) return {};
  return Ident(l, i, true);
}

// ^\s*(?:public\s+|internal\s+|sealed\s+|abstract\s+|partial\s+)*(?:class|interface|record|struct)\s+([A-Za-z_]\w*)
std::string_view DeriveCsClass(std::string_view l) {
  size_t i = SkipReSpace(l, 0);
  while (TakeSpaced(l, i, "public") || TakeSpaced(l, i, "internal") || TakeSpaced(l, i, "sealed") ||
         TakeSpaced(l, i, "abstract") || TakeSpaced(l, i, "partial")) {
  }
  if (!(TakeSpaced(l, i, "class") || TakeSpaced(l, i, "interface") || TakeSpaced(l, i, "record") ||
        TakeSpaced(l, i, "struct"))) {
    return {};
  }
  return Ident(l, i, false);
}

// \s*\( at i: the end of the patterns whose name is followed by a parenthesis.
bool ParenAfter(std::string_view l, size_t i) {
  i = SkipReSpace(l, i);
  return i < l.size() && l[i] == '(';
}

// Deciders: each follows its pattern to the end. A name part is greedy and always followed by a
// byte it cannot take, and each optional keyword is followed by a part that cannot start where
// the keyword does, so the line decides every part.

// ^func\s+(?:\([^)]*\)\s+)?([A-Za-z_]\w*)\s*\(
std::string_view DecideGoFunc(std::string_view l) {
  size_t i = 0;
  if (!TakeSpaced(l, i, "func")) return {};
  if (i < l.size() && l[i] == '(') {  // a receiver: a name cannot begin with "("
    const size_t close = l.find(')', i);
    if (close == std::string_view::npos) return {};
    const size_t after = SkipReSpace(l, close + 1);
    if (after == close + 1) return {};
    i = after;
  }
  std::string_view name = Ident(l, i, false);
  return !name.empty() && ParenAfter(l, i + name.size()) ? name : std::string_view();
}

// ^type\s+([A-Za-z_]\w*)\s+struct\b
std::string_view DecideGoType(std::string_view l) {
  size_t i = 0;
  if (!TakeSpaced(l, i, "type")) return {};
  std::string_view name = Ident(l, i, false);
  if (name.empty()) return {};
  size_t j = SkipReSpace(l, i + name.size());
  if (j == i + name.size() || !Take(l, j, "struct") || (j < l.size() && IsWord(l[j]))) return {};
  return name;
}

// ^\s*(?:async\s+)?def\s+([A-Za-z_]\w*)\s*\(
std::string_view DecidePyDef(std::string_view l) {
  size_t i = SkipReSpace(l, 0);
  TakeSpaced(l, i, "async");
  if (!TakeSpaced(l, i, "def")) return {};
  std::string_view name = Ident(l, i, false);
  return !name.empty() && ParenAfter(l, i + name.size()) ? name : std::string_view();
}

// ^\s*class\s+([A-Za-z_]\w*)
std::string_view DecidePyClass(std::string_view l) {
  size_t i = SkipReSpace(l, 0);
  if (!TakeSpaced(l, i, "class")) return {};
  return Ident(l, i, false);
}

// ^\s*(?:export\s+)?(?:default\s+)?(?:abstract\s+)?class\s+([A-Za-z_$][\w$]*)
std::string_view DecideJsClass(std::string_view l) {
  size_t i = SkipReSpace(l, 0);
  TakeOptional(l, i, {"export", "default", "abstract"});
  if (!TakeSpaced(l, i, "class")) return {};
  return Ident(l, i, true);
}

// ^\s*(?:export\s+)?(?:default\s+)?(?:async\s+)?function\s*\*?\s*([A-Za-z_$][\w$]*)\s*\(
std::string_view DecideJsFunction(std::string_view l) {
  std::string_view name = DeriveJsFunction(l);
  if (name.empty()) return {};
  return ParenAfter(l, static_cast<size_t>(name.data() + name.size() - l.data())) ? name : std::string_view();
}

bool HasPrefix(std::string_view s, std::string_view w) {
  return s.size() >= w.size() && s[0] == w[0] && std::memcmp(s.data(), w.data(), w.size()) == 0;
}

struct Table {
  PatternList go, py, java, cs, js, php, rb, kt, swift;

  // Latin-1: every byte is one character, so invalid UTF-8 neither stops ".", "[^)]" and
  // friends nor hides a declaration; on valid UTF-8 these ASCII patterns match the same.
  static LazyRe Compile(const char* pattern) { return LazyRe(pattern); }

  static void Index(PatternList& list) {
    for (size_t i = 0; i < list.patterns.size(); ++i) {
      Pattern& p = list.patterns[i];
      for (std::string_view w : p.starters) {
        if (w.size() > 8) {
          p.long_starters.push_back(w);
          continue;
        }
        uint64_t word = 0, mask = 0;
        std::memcpy(&word, w.data(), w.size());
        std::memset(&mask, 0xFF, w.size());
        p.starter_words.push_back({word, mask});
      }
      for (std::string_view w : p.starters) list.by_first[static_cast<unsigned char>(w[0])] |= 1u << i;
      if (p.any_after_space) list.after_space |= 1u << i;
    }
    for (size_t k = 0; k < list.triggers.size() && k < 8; ++k) {
      std::string_view w = list.triggers[k];
      // Letters common in source text make common pairs: probe the word where they are rarest.
      auto weight = [](char c) { return base::SourceByteLikelihood(static_cast<unsigned char>(c)); };
      size_t at = 0;
      for (size_t j = 1; j + 1 < w.size(); ++j) {
        if (weight(w[j]) * weight(w[j + 1]) < weight(w[at]) * weight(w[at + 1])) at = j;
      }
      list.trigger_at.push_back(static_cast<uint8_t>(at));
      list.buckets.AllowByte(k, 0, static_cast<unsigned char>(w[at]));
      if (w.size() == 1) {
        list.buckets.Allow(k, 1, 0xFFFF, 0xFFFF);
      } else {
        list.buckets.AllowByte(k, 1, static_cast<unsigned char>(w[at + 1]));
      }
    }
  }

  Table() {
    go.patterns = {
        {.kind = "func",
         .re = Compile(R"re(^func\s+(?:\([^)]*\)\s+)?([A-Za-z_]\w*)\s*\()re"),
         .starters = {"func"},
         .at_line_start = true},
        {.kind = "class",
         .re = Compile(R"re(^type\s+([A-Za-z_]\w*)\s+struct\b)re"),
         .starters = {"type"},
         .at_line_start = true,
         .need = "struct"},
    };
    py.patterns = {
        {.kind = "func", .re = Compile(R"re(^\s*(?:async\s+)?def\s+([A-Za-z_]\w*)\s*\()re"), .starters = {"def", "async"}},
        {.kind = "class", .re = Compile(R"re(^\s*class\s+([A-Za-z_]\w*))re"), .starters = {"class"}},
    };
    java.patterns = {
        {.kind = "func",
         .re = Compile(
             R"re(^\s*(?:public|private|protected|static|final|synchronized|abstract|\s)+[\w<>\[\],.\s]+\s([A-Za-z_]\w*)\s*\([^;]*$)re"),
         .starters = {"public", "private", "protected", "static", "final", "synchronized", "abstract"},
         .any_after_space = true,
         .name_before_paren = true},
        {.kind = "class",
         .re = Compile(R"re(^\s*(?:public\s+|final\s+|abstract\s+)*(?:class|interface|enum|record)\s+([A-Za-z_]\w*))re"),
         .starters = {"public", "final", "abstract", "class", "interface", "enum", "record"},
         .confirm_first = true},
    };
    cs.patterns = {
        {.kind = "func",
         .re = Compile(
             R"re(^\s*(?:public|private|protected|internal|static|virtual|override|async|\s)+[\w<>\[\],.\s?]+\s([A-Za-z_]\w*)\s*\([^;]*$)re"),
         .starters = {"public", "private", "protected", "internal", "static", "virtual", "override", "async"},
         .any_after_space = true,
         .name_before_paren = true},
        {.kind = "class",
         .re = Compile(
             R"re(^\s*(?:public\s+|internal\s+|sealed\s+|abstract\s+|partial\s+)*(?:class|interface|record|struct)\s+([A-Za-z_]\w*))re"),
         .starters = {"public", "internal", "sealed", "abstract", "partial", "class", "interface", "record", "struct"},
         .confirm_first = true},
    };
    js.patterns = {
        {.kind = "func",
         .re = Compile(
             R"re(^\s*(?:export\s+)?(?:default\s+)?(?:async\s+)?function\s*\*?\s*([A-Za-z_$][\w$]*)\s*\()re"),
         .starters = {"function", "export", "default", "async"},
         .need = "function"},
        {.kind = "func",
         .re = Compile(
             R"re(^\s*(?:export\s+)?(?:const|let|var)\s+([A-Za-z_$][\w$]*)\s*=\s*(?:async\s*)?(?:\([^)]*\)|[A-Za-z_$][\w$]*)\s*=>)re"),
         .starters = {"const", "let", "var", "export"},
         .need = "=>",
         .confirm_first = true},
        {.kind = "class",
         .re = Compile(R"re(^\s*(?:export\s+)?(?:default\s+)?(?:abstract\s+)?class\s+([A-Za-z_$][\w$]*))re"),
         .starters = {"class", "export", "default", "abstract"},
         .need = "class",
         .confirm_first = true},
    };
    php.patterns = {
        {.kind = "func",
         .re = Compile(R"re(^\s*(?:public|private|protected|static|\s)*function\s+([A-Za-z_]\w*)\s*\()re"),
         .starters = {"function", "public", "private", "protected", "static"},
         .need = "function"},
        {.kind = "class",
         .re = Compile(R"re(^\s*(?:final\s+|abstract\s+)*(?:class|interface|trait)\s+([A-Za-z_]\w*))re"),
         .starters = {"class", "interface", "trait", "final", "abstract"}},
    };
    rb.patterns = {
        {.kind = "func", .re = Compile(R"re(^\s*def\s+(?:self\.)?([A-Za-z_]\w*[?!]?))re"), .starters = {"def"}},
        {.kind = "class", .re = Compile(R"re(^\s*(?:class|module)\s+([A-Z]\w*))re"), .starters = {"class", "module"}},
    };
    kt.patterns = {
        {.kind = "func",
         .re = Compile(R"re(^\s*(?:override\s+|private\s+|public\s+|internal\s+|suspend\s+)*fun\s+([A-Za-z_]\w*)\s*\()re"),
         .starters = {"fun", "override", "private", "public", "internal", "suspend"},
         .need = "fun"},
        {.kind = "class",
         .re = Compile(R"re(^\s*(?:data\s+|sealed\s+|open\s+|abstract\s+)*(?:class|interface|object)\s+([A-Za-z_]\w*))re"),
         .starters = {"class", "interface", "object", "data", "sealed", "open", "abstract"},
         .confirm_first = true},
    };
    swift.patterns = {
        {.kind = "func",
         .re = Compile(R"re(^\s*(?:private\s+|public\s+|internal\s+|static\s+|override\s+)*func\s+([A-Za-z_]\w*)\s*\()re"),
         .starters = {"func", "private", "public", "internal", "static", "override"},
         .need = "func"},
        {.kind = "class",
         .re = Compile(R"re(^\s*(?:final\s+|public\s+)*(?:class|struct|enum|protocol)\s+([A-Za-z_]\w*))re"),
         .starters = {"class", "struct", "enum", "protocol", "final", "public"},
         .confirm_first = true},
    };
    // Every pattern of a list needs one of its triggers: its first fixed word, "(" for the Java
    // and C# methods, one of the class words.
    go.triggers = {"func", "type"};
    py.triggers = {"def", "class"};
    java.triggers = {"(", "class", "interface", "enum", "record"};
    cs.triggers = {"(", "class", "interface", "record", "struct"};
    js.triggers = {"function", "=>", "class"};
    php.triggers = {"function", "class", "interface", "trait"};
    rb.triggers = {"def", "class", "module"};
    kt.triggers = {"fun", "class", "interface", "object"};
    swift.triggers = {"func", "class", "struct", "enum", "protocol"};
    // Captures read off the line (each checked against the expression's own in the tests).
    rb.patterns[0].derive = DeriveRubyDef;
    php.patterns[0].derive = DerivePhpFunction;
    js.patterns[0].derive = DeriveJsFunction;
    js.patterns[1].derive = DeriveJsArrow;
    cs.patterns[1].derive = DeriveCsClass;
    // Patterns the line decides by hand (each checked against the expression in the tests).
    go.patterns[0].decide = DecideGoFunc;
    go.patterns[1].decide = DecideGoType;
    py.patterns[0].decide = DecidePyDef;
    py.patterns[1].decide = DecidePyClass;
    js.patterns[0].decide = DecideJsFunction;
    js.patterns[2].decide = DecideJsClass;
    for (PatternList* l : {&go, &py, &java, &cs, &js, &php, &rb, &kt, &swift}) Index(*l);
  }
};

const Table& GetTable() { return base::PerThread<Table>::Get(); }

// Maybe checks the conditions every line the pattern matches meets: how it starts, and a text
// it contains. rest is line without its leading white space.
bool Maybe(const Pattern& p, std::string_view line, std::string_view rest) {
  const bool leading_space = rest.size() != line.size();
  if (p.at_line_start && leading_space) return false;
  bool start = p.any_after_space && leading_space;
  if (!start && rest.size() >= 8) {
    uint64_t head;
    std::memcpy(&head, rest.data(), 8);
    for (const auto& [word, mask] : p.starter_words) start = start || (head & mask) == word;
    for (size_t i = 0; !start && i < p.long_starters.size(); ++i) start = HasPrefix(rest, p.long_starters[i]);
  }
  for (size_t i = 0; !start && i < p.starters.size(); ++i) start = HasPrefix(rest, p.starters[i]);
  return start && (p.need.empty() || line.find(p.need) != std::string_view::npos);
}

bool Matches(const re2::RE2& re, std::string_view line) {
  return re.Match(re2::StringPiece(line.data(), line.size()), 0, line.size(), re2::RE2::UNANCHORED, nullptr, 0);
}

}  // namespace

bool MatchSlow(const PatternList& list, std::string_view line, Decl* out) {
  for (const Pattern& p : list.patterns) {
    re2::StringPiece sub[2];
    if (!p.re->Match(re2::StringPiece(line.data(), line.size()), 0, line.size(), re2::RE2::UNANCHORED, sub, 2)) {
      continue;
    }
    std::string_view name(sub[1].data(), sub[1].size());
    if (p.name_before_paren && IsStatementKeyword(name)) continue;
    *out = Decl{p.kind, name};
    return true;
  }
  return false;
}

namespace {

// The lists by extension, as members of the table.
PatternList Table::*ListOf(std::string_view ext) {
  if (ext == ".go") return &Table::go;
  if (ext == ".py") return &Table::py;
  if (ext == ".java") return &Table::java;
  if (ext == ".cs") return &Table::cs;
  if (ext == ".js" || ext == ".jsx" || ext == ".mjs" || ext == ".cjs" || ext == ".ts" || ext == ".tsx") {
    return &Table::js;
  }
  if (ext == ".php") return &Table::php;
  if (ext == ".rb") return &Table::rb;
  if (ext == ".kt") return &Table::kt;
  if (ext == ".swift") return &Table::swift;
  return nullptr;
}

}  // namespace

bool HasPatterns(std::string_view ext) { return ListOf(ext) != nullptr; }

const PatternList* PatternsFor(std::string_view ext) {
  PatternList Table::*list = ListOf(ext);
  return list == nullptr ? nullptr : &(GetTable().*list);
}

bool IsStatementKeyword(std::string_view name) {
  static constexpr std::string_view kKeywords[] = {
      "if",     "else",  "for",  "foreach", "while", "do",           "switch", "case",  "catch",  "try",    "finally",
      "return", "throw", "new",  "lock",    "using", "synchronized", "yield",  "await", "typeof", "sizeof", "nameof",
      "when"};
  for (std::string_view k : kKeywords) {
    if (name == k) return true;
  }
  return false;
}

std::string_view NameBeforeParen(std::string_view line) {
  const char* begin = line.data();
  const char* paren = static_cast<const char*>(std::memchr(begin, '(', line.size()));
  if (paren == nullptr || std::memchr(begin, ';', line.size()) != nullptr) return {};
  const char* end = paren;
  while (end > begin && base::IsReSpace(end[-1])) --end;
  const char* start = end;
  while (start > begin && IsWord(start[-1])) --start;
  // The name begins with a letter or "_" and follows a \s.
  if (start == end || start == begin || (*start >= '0' && *start <= '9') || !base::IsReSpace(start[-1])) return {};
  return std::string_view(start, static_cast<size_t>(end - start));
}

bool MatchCandidates(const PatternList& list, std::string_view line, size_t lead, uint32_t maybe, Decl* out) {
  const std::string_view rest = line.substr(lead);
  for (size_t i = 0; maybe != 0; ++i, maybe >>= 1) {
    if ((maybe & 1u) == 0) continue;
    const Pattern& p = list.patterns[i];
    if (!Maybe(p, line, rest)) continue;
    if (p.name_before_paren) {
      // The capture is known before the expression runs: a keyword, or no possible name, means
      // no unit from this pattern whatever the expression would say.
      std::string_view name = NameBeforeParen(line);
      if (name.empty() || IsStatementKeyword(name) || !Matches(*p.re, line)) continue;
      *out = Decl{p.kind, name};
      return true;
    }
    if (p.decide != nullptr) {
      std::string_view name = p.decide(line);
      if (name.empty()) continue;
      *out = Decl{p.kind, name};
      return true;
    }
    if (p.derive != nullptr) {
      if (std::string_view name = p.derive(line); !name.empty()) {
        if (!Matches(*p.re, line)) continue;
        *out = Decl{p.kind, name};
        return true;
      }
    }
    if (p.confirm_first && !Matches(*p.re, line)) continue;
    re2::StringPiece sub[2];
    if (!p.re->Match(re2::StringPiece(line.data(), line.size()), 0, line.size(), re2::RE2::UNANCHORED, sub, 2)) {
      continue;
    }
    *out = Decl{p.kind, std::string_view(sub[1].data(), sub[1].size())};
    return true;
  }
  return false;
}

size_t CompiledPatternSets() { return base::PerThread<Table>::Made(); }

namespace {

// TriggerAt gives where a trigger word whose probe pair stands at place at begins, or -1.
ptrdiff_t TriggerAt(const PatternList& list, const unsigned char* t, size_t n, size_t at) {
  for (size_t k = 0; k < list.triggers.size(); ++k) {
    std::string_view w = list.triggers[k];
    const size_t off = list.trigger_at[k];
    if (at < off || n - (at - off) < w.size()) continue;
    const unsigned char* s = t + at - off;
    size_t i = 0;
    while (i < w.size() && s[i] == static_cast<unsigned char>(w[i])) ++i;
    if (i == w.size()) return static_cast<ptrdiff_t>(at - off);
  }
  return -1;
}

}  // namespace

bool TriggerLines(const PatternList& list, const base::Lines& read, std::vector<base::IndexedLine>& out) {
  out.clear();
  if (!base::WideBytes() || list.triggers.empty() || list.triggers.size() > 8) return false;
  base::LineCursor cursor(read);
  if (cursor.Empty()) return true;
  const std::string_view data = read.data;
  const auto* t = reinterpret_cast<const unsigned char*>(data.data());
  // Nothing after the last line is read (the reader may have stopped at an over-long line).
  const size_t n = static_cast<size_t>(cursor.Limit() - data.data());
  std::string_view line = cursor.Line();
  const char* line_end = line.data() + line.size();
  const char* done_to = nullptr;  // end of the last line given: places before it add nothing
  auto add = [&](size_t at) {
    if (data.data() + at < done_to) return;
    // Places ascend, and the word of each begins on the place's own line: lines ascend too.
    const ptrdiff_t start = TriggerAt(list, t, n, at);
    if (start < 0) return;
    const char* p = data.data() + start;
    if (p < done_to) return;
    if (p > line_end) {
      // A word holds no line break, so the line that begins at or before p holds it.
      cursor.At(p);
      line = cursor.Line();
      line_end = line.data() + line.size();
    }
    out.push_back(base::IndexedLine{cursor.Index(), line});
    done_to = line_end;
  };
  constexpr size_t kRoom = 512;
  uint32_t places[kRoom];
  size_t from = 0;
  while (true) {
    size_t found = base::WidePlaces(list.buckets, t, n, from, places, kRoom);
    for (size_t k = 0; k < found; ++k) add(places[k]);
    if (found < kRoom) break;  // the search ended, it did not stop for room
  }
  for (; from < n; ++from) add(from);
  return true;
}

}  // namespace korvo::code::internal
