// The per-file matcher: the byte pre-check before the marker pattern never changes a result.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "base/file.h"
#include "base/pattern.h"
#include "base/prefilter.h"
#include "notes/internal/match.h"

namespace internal = korvo::notes::internal;

namespace {

using Found = std::tuple<size_t, std::string, std::string>;  // line index, word, rest

// The matcher over text read as the scan reads it: split into lines (with max_line), or left
// unsplit for the matcher to find its lines by place.
std::vector<Found> Fast(const std::string& text, bool split = true, size_t max_line = korvo::base::kMaxLineBytes) {
  korvo::base::Lines read;
  read.data = text;
  if (split) {
    read.lines = korvo::base::SplitLines(read.data, max_line);
  } else {
    read.split = false;
  }
  std::vector<Found> out;
  internal::ForEachMatch(read, [&](size_t i, std::string_view, std::string_view w, std::string_view r) {
    out.emplace_back(i, std::string(w), std::string(r));
  });
  return out;
}

// The reference: the pattern on every line within the limit.
std::vector<Found> Full(const std::vector<std::string_view>& lines) {
  std::vector<Found> out;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view w, r;
    if (lines[i].size() <= korvo::base::kMaxMatchLine && internal::MatchLine(lines[i], &w, &r)) {
      out.emplace_back(i, std::string(w), std::string(r));
    }
  }
  return out;
}

// Text of random lines made of comment openers, blanks, marker words in random case (and near
// misses), separators and code, with LF, CRLF and stray CR line breaks and some long lines.
std::string RandomText(std::mt19937& rng) {
  static const char* const kOpeners[] = {"//", "#", "<!--", "/*", "*", "-", "/", "<!-", "--", "*/", ""};
  static const char* const kBlanks[] = {"", " ", "  ", "\t", "\r", "\f", "\v", " \t "};
  static const char* const kWords[] = {"todo", "fixme", "hack", "xxx", "bug", "note", "warning", "warn",
                                       "deprecated", "tod", "notes", "bugs", "warnin", "xx", "deprecate"};
  static const char* const kSeps[] = {":", "-", " ", "(", "s", "::", "\t", "\r", ": ", "", " - "};
  static const char* const kCode[] = {"x = a * b;", "f(/* c */)", "caf\xC3\xA9", "\xFF\xFE", "", "// TODO: y",
                                      "a--b", "#include", "*/"};
  static const char* const kBreaks[] = {"\n", "\n", "\r\n", "\r"};
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  std::string text;
  for (size_t lines = 1 + pick(60); lines > 0; --lines) {
    std::string line;
    if (pick(40) == 0) line += std::string(1990 + pick(20), 'q');  // around the 2000-byte limit
    for (size_t parts = 1 + pick(3); parts > 0; --parts) {
      line += kCode[pick(std::size(kCode))];
      line += kOpeners[pick(std::size(kOpeners))];
      line += kBlanks[pick(std::size(kBlanks))];
      std::string word = kWords[pick(std::size(kWords))];
      for (char& c : word) {
        if (pick(2) == 0) c = static_cast<char>(c - 'a' + 'A');
      }
      line += word;
      line += kSeps[pick(std::size(kSeps))];
      line += kCode[pick(std::size(kCode))];
    }
    text += line;
    text += kBreaks[pick(std::size(kBreaks))];
  }
  if (pick(2) == 0 && !text.empty()) text.pop_back();  // sometimes no final line break
  return text;
}

// Both forms of the pre-check (the portable one and, where the processor has it, the wider one).
TEST(NotesMatch, PreCheckNeverChangesTheResult) {
  for (bool baseline : {false, true}) {
    korvo::base::ForcePortable(baseline);
    std::mt19937 rng(7);
    size_t matched = 0, lines_seen = 0;
    for (int round = 0; round < 3000; ++round) {
      const std::string text = RandomText(rng);
      const std::vector<std::string_view> lines = korvo::base::SplitLines(text);
      const auto want = Full(lines);
      ASSERT_EQ(Fast(text), want) << "round " << round << " baseline " << baseline;
      ASSERT_EQ(Fast(text, /*split=*/false), want) << "unsplit, round " << round << " baseline " << baseline;
      matched += want.size();
      lines_seen += lines.size();
    }
    // The corpus must hold both kinds of line, or the comparison proves nothing.
    EXPECT_GT(matched, lines_seen / 10);
    EXPECT_LT(matched, lines_seen * 9 / 10);
  }
  korvo::base::ForcePortable(false);
}

// The pattern is made from the lists the pre-checks are made from; it must stay this one.
TEST(NotesMatch, PatternIsMadeFromTheMarkerLists) {
  EXPECT_EQ(internal::MarkerPatternText(),
            R"re((?i)(?://|#|<!--|/\*|\*)\s*(TODO|FIXME|HACK|XXX|BUG|NOTE|WARNING|WARN|DEPRECATED)[:\s\-]+(.*))re");
}

TEST(NotesMatch, LinesAfterACutAreNotRead) {
  // SplitLines stops at an over-long line; text after it must not be matched.
  const std::string text = "// TODO: kept\n" + std::string(40, 'x') + "\n// TODO: beyond\n";
  ASSERT_EQ(korvo::base::SplitLines(text, 30).size(), 1u);
  EXPECT_EQ(Fast(text, true, 30), (std::vector<Found>{{0, "TODO", "kept"}}));
  EXPECT_TRUE(Fast("").empty());
  EXPECT_TRUE(Fast("", false).empty());
}

TEST(NotesMatch, KindOfWord) {
  struct Case {
    const char* word;
    const char* kind;
  } cases[] = {{"todo", "TODO"}, {"XxX", "HACK"}, {"warn", "WARNING"}, {"Warning", "WARNING"},
               {"deprecated", "DEPRECATED"}, {"Bug", "BUG"}, {"fixme", "FIXME"}, {"hack", "HACK"}, {"note", "NOTE"}};
  for (const auto& c : cases) EXPECT_EQ(internal::KindOf(c.word), c.kind) << c.word;
}

}  // namespace
