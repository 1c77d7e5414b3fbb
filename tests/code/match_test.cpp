// The line matcher: every pattern compiles, the keyword rule, and the cheap pre-checks never
// change a result.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/prefilter.h"
#include "code/internal/match.h"

namespace internal = korvo::code::internal;

namespace {

const char* const kExts[] = {".go", ".py", ".java", ".cs", ".js", ".jsx", ".mjs", ".cjs",
                             ".ts", ".tsx", ".php", ".rb", ".kt", ".swift"};

TEST(CodePatterns, EveryListCompilesInOrder) {
  for (const char* ext : kExts) {
    const internal::PatternList* list = internal::PatternsFor(ext);
    ASSERT_NE(list, nullptr) << ext;
    EXPECT_TRUE(internal::HasPatterns(ext)) << ext;
    for (const auto& p : list->patterns) {
      EXPECT_TRUE(p.re->ok()) << ext << ": " << p.re->error();
      EXPECT_EQ(p.re->NumberOfCapturingGroups(), 1) << ext << " " << p.re->pattern();
    }
  }
  EXPECT_EQ(internal::PatternsFor(".ts"), internal::PatternsFor(".jsx"));  // one shared list
  EXPECT_EQ(internal::PatternsFor(".ts")->patterns.size(), 3u);
  for (const char* ext : {".c", ".h", ".cpp", ".rs", ".GO", "", "go"}) {
    EXPECT_EQ(internal::PatternsFor(ext), nullptr) << ext;
    EXPECT_FALSE(internal::HasPatterns(ext)) << ext;
  }
}

TEST(CodePatterns, KeywordNameFallsThroughToNextPattern) {
  for (const char* ext : {".java", ".cs"}) {
    const internal::PatternList& list = *internal::PatternsFor(ext);
    // The function pattern itself takes "if" for a name: the keyword rule is what drops it.
    re2::StringPiece sub[2];
    const std::string stmt = "        if (ready) {";
    ASSERT_TRUE(list.patterns[0].re->Match(stmt, 0, stmt.size(), re2::RE2::UNANCHORED, sub, 2)) << ext;
    EXPECT_EQ(sub[1], "if");
    internal::Decl d;
    EXPECT_FALSE(internal::MatchLine(list, stmt, &d)) << ext;
    // Dropped by the function pattern, the line still meets the class pattern.
    ASSERT_TRUE(internal::MatchLine(list, "    record Guard when (x) {", &d)) << ext;
    EXPECT_EQ(d.kind, "class");
    EXPECT_EQ(d.name, "Guard");
  }
  // Other languages keep such names: the rule belongs to Java and C# only.
  internal::Decl d;
  ASSERT_TRUE(internal::MatchLine(*internal::PatternsFor(".rb"), "  def when", &d));
  EXPECT_EQ(d.name, "when");
}

// Declarations of every language, then random edits of them (inserted words and punctuation,
// deleted and replaced bytes) so that many lines sit just inside or outside a pattern.
std::vector<std::string> MutatedLines(unsigned seed, size_t count) {
  static const char* const kSeeds[] = {
      "func (s *Server) Handle(w http.ResponseWriter) {", "func main() {", "type Config struct {",
      "def run(self):", "    async def fetch(key):", "class Repo(Base):",
      "    public static List<String> names(int n) {", "    private final int count;", "public final class Box {",
      "    abstract interface Shape", "    public async Task<int?> Get(int? id)", "    if (x) {",
      "    internal sealed partial class Foo", "    record Point(int X);", "export default async function* gen(a) {",
      "  const add = (a, b) => a + b;", "export let id = x => x;", "export abstract class Widget {",
      "    public static function make(): self", "final abstract class Cart", "trait T {}",
      "  def self.valid?", "module Api", "class << self", "    override suspend fun load(id: Int) {",
      "data sealed class Item(val a: Int)", "object Registry {", "    private static func path() -> URL {",
      "final public struct Point {", "protocol Store", "        return new Foo(a,", "    synchronized (this) {"};
  static const char* const kTokens[] = {
      "public", "static", "async", "export", "default", "function", "func", "fun", "def", "class", "struct",
      "type", "interface", "record", "const", "self.", "if", "(", ")", ";", "{", "=", "=>", "*", "<T>", "?",
      "!", "\t", " ", "\t", "\r", "\v", "\xff", "\xc3\xa9", "$", "_", "9"};
  std::mt19937 rng(seed);
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  std::vector<std::string> out(std::begin(kSeeds), std::end(kSeeds));
  while (out.size() < count) {
    std::string line = kSeeds[pick(std::size(kSeeds))];
    for (size_t edits = pick(4); edits > 0; --edits) {
      size_t at = pick(line.size() + 1);
      switch (pick(4)) {
        case 0: line.insert(at, kTokens[pick(std::size(kTokens))]); break;
        case 1: line.erase(at, 1 + pick(3)); break;
        case 2:
          if (at < line.size()) line[at] = " \t(;)=>_aZ"[pick(11)];
          break;
        default: {  // another kind of white space where a blank was
          static const char* const kSpaces[] = {"\t", "  ", "\f", "\r", "\v", "\n", ""};
          size_t blank = line.find(' ', at);
          if (blank != std::string::npos) line.replace(blank, 1, kSpaces[pick(std::size(kSpaces))]);
        }
      }
    }
    out.push_back(std::move(line));
  }
  return out;
}

TEST(CodePatterns, PreChecksNeverChangeTheResult) {
  const std::vector<std::string> lines = MutatedLines(20240611, 40000);
  for (const char* ext : {".go", ".py", ".java", ".cs", ".js", ".php", ".rb", ".kt", ".swift"}) {
    const internal::PatternList& list = *internal::PatternsFor(ext);
    int matched = 0;
    for (const std::string& line : lines) {
      internal::Decl fast, full;
      bool a = internal::MatchLine(list, line, &fast, true);
      bool b = internal::MatchLine(list, line, &full, false);
      ASSERT_EQ(a, b) << ext << " [" << line << "]";
      if (!a) continue;
      ++matched;
      ASSERT_EQ(fast.kind, full.kind) << ext << " [" << line << "]";
      ASSERT_EQ(fast.name, full.name) << ext << " [" << line << "]";
    }
    // The corpus must reach the patterns, or the comparison proves nothing.
    EXPECT_GT(matched, 100) << ext;
  }
}

}  // namespace

namespace {

// Lines shaped like Java and C# method heads and statements, assembled from pieces that sit on
// both sides of the function patterns (white space RE2's \s does and does not take, names that
// are keywords or start with a digit, several "(", ";" before and after), then edited at random.
std::vector<std::string> MethodHeadLines(unsigned seed, size_t count) {
  static const char* const kIndent[] = {"", " ", "    ", "\t", "\t\t", "\f", "\v", "\r", " \n ", "\v "};
  static const char* const kModifiers[] = {"public",   "private", "protected", "static", "final",  "synchronized",
                                           "abstract", "internal", "virtual",  "override", "async", "publicx",
                                           "Public",   "new",     "sealed"};
  static const char* const kSpaces[] = {" ", " ", "\t", "  ", "", "\v", "\f", "\n", "\r", "\xa0"};
  static const char* const kTypes[] = {"void",   "int",     "List<String>", "Map<K, V>", "int[]", "a.b.C", "Task<int?>",
                                       "int?",   "T",       "9x",           "<>",        "[,]",   "(",     "x;y",
                                       "String", "é",       "Foo.Bar<T[]>", ""};
  static const char* const kNames[] = {"run", "_x", "x9", "9x", "if", "for", "when", "new", "ifReady", "é", "a$b",
                                       "",    "return", "catch", "Get", "nameof", "sizeofX", "X"};
  static const char* const kTails[] = {")", "int x) {", "a, b)", ");", "x) { return; }", "", ")) {", "a(b)", "int? id)",
                                       "string s) =>", ") where T : new()", "\t)", ");  // done"};
  static const char* const kNoise[] = {"(", ";", "?", "<", ">", "[", "]", ",", ".", " ", "\t", "\v", "\f", "\r",
                                       "\n", "_", "a", "9", "\xc3\xa9", "\xff", "$", ")"};
  std::mt19937 rng(seed);
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  auto space = [&] { return std::string(pick(3) == 0 ? kSpaces[pick(std::size(kSpaces))] : " "); };
  std::vector<std::string> out;
  while (out.size() < count) {
    std::string line = kIndent[pick(std::size(kIndent))];
    for (size_t m = pick(4); m > 0; --m) line += kModifiers[pick(std::size(kModifiers))] + space();
    line += kTypes[pick(std::size(kTypes))];
    line += space();
    line += kNames[pick(std::size(kNames))];
    if (pick(3) == 0) line += kSpaces[pick(std::size(kSpaces))];
    if (pick(8) != 0) line += "(";
    line += kTails[pick(std::size(kTails))];
    for (size_t edits = pick(3); edits > 0; --edits) {
      size_t at = pick(line.size() + 1);
      if (pick(2) == 0) {
        line.insert(at, kNoise[pick(std::size(kNoise))]);
      } else if (at < line.size()) {
        line.erase(at, 1);
      }
    }
    out.push_back(std::move(line));
  }
  return out;
}

// The Java and C# function patterns' capture is read off the line (NameBeforeParen) instead of
// being captured: it must be RE2's own first capture on every line the pattern matches, and the
// whole matcher must still agree with the reference on every line.
TEST(CodePatterns, DerivedNameIsTheCapture) {
  const std::vector<std::string> lines = MethodHeadLines(20240612, 60000);
  for (const char* ext : {".java", ".cs"}) {
    const internal::PatternList& list = *internal::PatternsFor(ext);
    const internal::Pattern& func = list.patterns[0];
    ASSERT_TRUE(func.name_before_paren) << ext;
    int matched = 0, near = 0, units = 0;
    for (const std::string& line : lines) {
      re2::StringPiece sub[2];
      if (func.re->Match(line, 0, line.size(), re2::RE2::UNANCHORED, sub, 2)) {
        ++matched;
        ASSERT_EQ(internal::NameBeforeParen(line), std::string_view(sub[1].data(), sub[1].size()))
            << ext << " [" << line << "]";
      } else if (!internal::NameBeforeParen(line).empty()) {
        ++near;  // a name-shaped line the pattern still refuses
      }
      internal::Decl fast, full;
      bool a = internal::MatchLine(list, line, &fast, true);
      bool b = internal::MatchLine(list, line, &full, false);
      ASSERT_EQ(a, b) << ext << " [" << line << "]";
      if (!a) continue;
      ++units;
      ASSERT_EQ(fast.kind, full.kind) << ext << " [" << line << "]";
      ASSERT_EQ(fast.name, full.name) << ext << " [" << line << "]";
      // A name view must point into the line, as the capture does.
      ASSERT_GE(fast.name.data(), line.data());
      ASSERT_LE(fast.name.data() + fast.name.size(), line.data() + line.size());
    }
    // Both sides of the pattern must be well represented, or the comparison proves little.
    EXPECT_GT(matched, 5000) << ext;
    EXPECT_GT(near, 5000) << ext;
    EXPECT_GT(units, 3000) << ext;
  }
}

// Hand-picked edges of the derivation, each checked against RE2 itself: an empty name means
// the pattern cannot match the line.
TEST(CodePatterns, DerivedNameEdges) {
  struct Case {
    const char* line;
    const char* name;
  } cases[] = {
      {"", ""},
      {"run()", ""},                      // nothing before the name
      {"    run", ""},                    // no "("
      {"    void 9run() {", ""},          // a name cannot start with a digit
      {"    void run() {;", ""},          // ";" after the "("
      {"    a;b run() {", ""},            // ";" before it
      {"    void\vrun() {", ""},          // \v is not \s
      {"    void run\v() {", ""},
      {"  void \xc3\xa9_x9(a) {", ""},     // the name must follow a \s
      {"  public void run\t \f() {", "run"},
      {"    void (run) {", "void"},       // the first "(" decides, even here
      {"    void run(a(b), c) {", "run"},
      {"    Task<int?> Get(int? id)", "Get"},
  };
  for (const char* ext : {".java", ".cs"}) {
    const re2::RE2& re = *internal::PatternsFor(ext)->patterns[0].re;
    for (const auto& c : cases) {
      const std::string line = c.line;
      const std::string_view got = internal::NameBeforeParen(line);
      re2::StringPiece sub[2];
      const bool match = re.Match(line, 0, line.size(), re2::RE2::UNANCHORED, sub, 2);
      if (std::string_view(c.name).empty()) {
        EXPECT_EQ(got, "") << ext << " [" << c.line << "]";
        EXPECT_FALSE(match) << ext << " [" << c.line << "]";
      } else if (std::string_view(ext) == ".java" && line.find('?') != std::string::npos) {
        EXPECT_FALSE(match) << ext << " [" << c.line << "]";  // Java types take no "?"
      } else {
        EXPECT_EQ(got, c.name) << ext << " [" << c.line << "]";
        ASSERT_TRUE(match) << ext << " [" << c.line << "]";
        EXPECT_EQ(std::string_view(sub[1].data(), sub[1].size()), c.name) << ext << " [" << c.line << "]";
      }
    }
  }
}

}  // namespace

namespace {

// Every line some pattern matches holds one of its list's trigger words, so the wide search
// may skip the others; and a file mapped through the wide search gives what trying every line
// gives (lines joined into files of many sizes, with CR LF and over-long lines among them).
TEST(CodeTriggers, WideSearchNeverChangesTheMap) {
  if (!korvo::base::WideBytes()) GTEST_SKIP() << "no wide search on this processor";
  std::vector<std::string> lines = MutatedLines(7, 20000);
  for (std::string& l : MethodHeadLines(8, 20000)) lines.push_back(std::move(l));
  std::mt19937 rng(9);
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  for (const char* ext : {".go", ".py", ".java", ".cs", ".js", ".php", ".rb", ".kt", ".swift"}) {
    const internal::PatternList& list = *internal::PatternsFor(ext);
    for (const std::string& line : lines) {
      internal::Decl d;
      if (!internal::MatchLine(list, line, &d, false)) continue;
      bool held = false;
      for (std::string_view w : list.triggers) held = held || line.find(w) != std::string::npos;
      ASSERT_TRUE(held) << ext << " [" << line << "]";
    }
    size_t compared = 0;
    for (int file = 0; file < 300; ++file) {
      std::string text;
      for (size_t n = pick(120); n > 0; --n) {
        text += pick(200) == 0 ? std::string(1990 + pick(20), 'f') : lines[pick(lines.size())];
        text += pick(5) == 0 ? "\r\n" : "\n";
      }
      if (pick(2) == 0 && !text.empty()) text.pop_back();
      std::vector<std::string_view> split = korvo::base::SplitLines(text);
      std::vector<size_t> want;
      for (size_t i = 0; i < split.size(); ++i) {
        internal::Decl d;
        if (split[i].size() <= 2000 && internal::MatchLine(list, split[i], &d)) want.push_back(i);
      }
      // Read as the scan reads it, split or left for the search to find its lines by place.
      for (bool lazy : {false, true}) {
        korvo::base::Lines read;
        read.data = text;
        if (lazy) {
          read.split = false;
        } else {
          read.lines = korvo::base::SplitLines(read.data);
        }
        std::vector<korvo::base::IndexedLine> candidates;
        ASSERT_TRUE(internal::TriggerLines(list, read, candidates));
        std::vector<size_t> got, indexes;
        for (const korvo::base::IndexedLine& c : candidates) {
          ASSERT_LT(c.index, split.size());
          ASSERT_EQ(c.text, split[c.index]) << ext << " file " << file << " lazy " << lazy;
          indexes.push_back(c.index);
          internal::Decl d;
          if (c.text.size() <= 2000 && internal::MatchLine(list, c.text, &d)) got.push_back(c.index);
        }
        ASSERT_EQ(got, want) << ext << " file " << file << " lazy " << lazy;
        ASSERT_TRUE(std::is_sorted(indexes.begin(), indexes.end()));
        ASSERT_TRUE(std::adjacent_find(indexes.begin(), indexes.end()) == indexes.end());
        ASSERT_EQ(korvo::base::LineCursor(read).Count(), split.size());
      }
      compared += want.size();
    }
    EXPECT_GT(compared, 200u) << ext;
  }
  korvo::base::ForcePortable(true);
  std::vector<korvo::base::IndexedLine> none;
  korvo::base::Lines read;
  read.data = "func a() {}";
  read.lines = korvo::base::SplitLines(read.data);
  EXPECT_FALSE(internal::TriggerLines(*internal::PatternsFor(".go"), read, none));
  korvo::base::ForcePortable(false);
}

}  // namespace
