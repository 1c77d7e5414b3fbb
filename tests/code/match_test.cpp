// The line matcher: every pattern compiles, the keyword rule, and the cheap pre-checks never
// change a result.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "code/internal/match.h"

namespace internal = korvo::code::internal;

namespace {

const char* const kExts[] = {".go", ".py", ".java", ".cs", ".js", ".jsx", ".mjs", ".cjs",
                             ".ts", ".tsx", ".php", ".rb", ".kt", ".swift"};

TEST(CodePatterns, EveryListCompilesInOrder) {
  for (const char* ext : kExts) {
    const internal::PatternList* list = internal::PatternsFor(ext);
    ASSERT_NE(list, nullptr) << ext;
    for (const auto& p : list->patterns) {
      EXPECT_TRUE(p.re->ok()) << ext << ": " << p.re->error();
      EXPECT_EQ(p.re->NumberOfCapturingGroups(), 1) << ext << " " << p.re->pattern();
    }
  }
  EXPECT_EQ(internal::PatternsFor(".ts"), internal::PatternsFor(".jsx"));  // one shared list
  EXPECT_EQ(internal::PatternsFor(".ts")->patterns.size(), 3u);
  for (const char* ext : {".c", ".h", ".cpp", ".rs", ".GO", "", "go"}) EXPECT_EQ(internal::PatternsFor(ext), nullptr);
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
