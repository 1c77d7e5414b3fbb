#include "logic/internal/literals.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "logic/internal/endpoints.h"
#include "logic/internal/engine.h"

namespace korvo::logic::internal {
namespace {

using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;

TEST(Anchors, ComeFromThePattern) {
  struct Case {
    std::string pattern;
    std::vector<std::string> want;  // any order
  };
  const std::vector<Case> cases = {
      {"(?i)stripe|paypal|authorize\\.net", {"stripe", "paypal", "authorize.net"}},
      // Case-sensitive literals are folded too: the filter may over-report, never miss.
      {"@SpringBootApplication", {"@springbootapplication"}},
      // Of two required groups, only one is needed; the one that looks rarer is kept.
      {"(?:app|router|api|route)\\.(get|post|put|delete|patch|all)\\s*\\(", {"app.", "router.", "api.", "route."}},
      // Shared prefixes are factored out of the alternatives.
      {"(?i)postgres(ql)?|pgx|psycopg", {"ostgres", "gx", "sycopg"}},
      // A literal that runs into a capturing group is still found; a parenthesis escaped or in a
      // class opens no group.
      {"(?:HandleFunc|Handle|(GET|POST|PUT|DELETE|PATCH))\\s*\\(\\s*\"(/[^\"]*)\"", {"\"/"}},
      {"[(]x\\(ab(cd)", {"(x(abcd"}},
      // Of a short word and a pair of signs, the word is the likelier in source text.
      {"(?:get|put)\\s*\"/", {"\"/"}},
      {"\\w+\\s*=", {}},  // nothing literal is required
      {"(?i)a|bc", {}},   // one alternative is a single character
  };
  for (const Case& c : cases) {
    EXPECT_THAT(Anchors(c.pattern), UnorderedElementsAreArray(c.want)) << c.pattern;
  }
}

TEST(Anchors, EveryEnginePatternHasSome) {
  // A pattern without anchors would be tried on every line of every file it applies to.
  std::vector<std::string_view> patterns = RulePatterns();
  for (auto list : {JavaPatterns(), PythonPatterns(), CsharpPatterns(), NestjsPatterns()}) {
    patterns.insert(patterns.end(), list.begin(), list.end());
  }
  ASSERT_EQ(RulePatterns().size(), 27u);
  for (std::string_view p : patterns) EXPECT_FALSE(Anchors(p).empty()) << p;
}

TEST(LiteralFilter, ReportsEveryPlaceIgnoringCase) {
  LiteralFilter filter;
  ASSERT_TRUE(filter.Add("(?i)rabbitmq|kafka", 1));
  ASSERT_TRUE(filter.Add("(?i)\\bredis\\b", 2));
  ASSERT_FALSE(filter.Add("\\d+", 4));
  // Occurrences at the very start and end, overlapping anchors of two entries, mixed case.
  const std::string text = "KAFKA x kAfKa\nredisRabbitMQ\nno kafk\nredis";
  std::vector<std::pair<size_t, uint64_t>> hits;
  filter.Scan(text, [&](size_t at, uint64_t bits) { hits.emplace_back(at, bits); });
  EXPECT_THAT(hits, UnorderedElementsAreArray(std::vector<std::pair<size_t, uint64_t>>{
                        {0, 1}, {8, 1}, {14, 2}, {19, 1}, {text.size() - 5, 2}}));

  hits.clear();
  filter.Scan("", [&](size_t at, uint64_t bits) { hits.emplace_back(at, bits); });
  filter.Scan("k", [&](size_t at, uint64_t bits) { hits.emplace_back(at, bits); });
  EXPECT_THAT(hits, IsEmpty());
}

// Every place the filter reports is an anchor's, and every anchor's place is reported, on both
// forms of the pass, over texts long enough for the wide pass and its edges (anchors on and
// across 32-byte steps, mixed case, near misses, bytes with the high bit set).
TEST(LiteralFilter, BothPassesReportExactlyTheAnchors) {
  std::vector<std::string_view> patterns = RulePatterns();
  for (std::string_view p : JavaPatterns()) patterns.push_back(p);
  LiteralFilter filter;
  std::vector<std::pair<std::string, uint64_t>> anchors;
  for (size_t k = 0; k < patterns.size(); ++k) {
    uint64_t bit = uint64_t{1} << k;
    if (!filter.Add(patterns[k], bit)) continue;
    for (const std::string& a : Anchors(patterns[k])) anchors.emplace_back(a, bit);
  }
  auto naive = [&](const std::string& text) {
    std::map<size_t, uint64_t> out;
    for (const auto& [a, bit] : anchors) {
      for (size_t i = 0; i + a.size() <= text.size(); ++i) {
        bool same = true;
        for (size_t j = 0; j < a.size() && same; ++j) {
          same = std::tolower(static_cast<unsigned char>(text[i + j])) == static_cast<unsigned char>(a[j]);
        }
        if (same) out[i] |= bit;
      }
    }
    return out;
  };
  uint32_t seed = 11;
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  static const char* const kNoise[] = {" ", "x", "\n", "\xC3\xA9", "\xFF", "@", ".", "(", "_", "q", "Z", "0"};
  size_t with_hits = 0;
  for (int round = 0; round < 400; ++round) {
    std::string text;
    size_t parts = 1 + next() % 60;
    for (size_t i = 0; i < parts; ++i) {
      if (next() % 3 == 0) {
        std::string a = anchors[next() % anchors.size()].first;
        if (next() % 4 == 0) a.pop_back();  // a near miss
        for (char& c : a) {
          if (next() % 2 == 0) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        text += a;
      } else {
        text += kNoise[next() % std::size(kNoise)];
      }
    }
    auto want = naive(text);
    with_hits += !want.empty();
    for (bool baseline : {false, true}) {
      base::ForcePortable(baseline);
      std::map<size_t, uint64_t> got;
      filter.Scan(text, [&](size_t at, uint64_t bits) { got[at] |= bits; });
      ASSERT_EQ(got, want) << "round " << round << " baseline " << baseline;
    }
  }
  base::ForcePortable(false);
  EXPECT_GT(with_hits, 300u);
}

// A filter holds a bounded number of probes: an entry whose anchors do not all fit is reported
// as anchorless (so it is tried on every line), and the anchors that fit are still found.
TEST(LiteralFilter, AnEntryBeyondItsRoomCountsAsAnchorless) {
  LiteralFilter filter;
  auto word = [](size_t n) {
    std::string w = "zq";
    for (int k = 0; k < 4; ++k, n /= 26) w += static_cast<char>('a' + n % 26);
    return w;
  };
  size_t n = 0;
  // Each word of six letters takes four probes (two spellings of each byte of its pair).
  for (; n < 20000; ++n) {
    if (!filter.AddAnchors({word(n)}, 1)) break;
  }
  EXPECT_GT(n, 10000u);
  EXPECT_LT(n, 20000u);
  EXPECT_FALSE(filter.AddAnchors({word(n + 1)}, 2));
  EXPECT_TRUE(filter.AddAnchors({word(0)}, 2));  // already held: no room needed
  std::vector<std::pair<size_t, uint64_t>> hits;
  const std::string text = "x " + word(0) + " " + word(n - 1) + " " + word(n + 1);
  filter.Scan(text, [&](size_t at, uint64_t bits) { hits.emplace_back(at, bits); });
  EXPECT_THAT(hits, UnorderedElementsAreArray(std::vector<std::pair<size_t, uint64_t>>{{2, 3}, {9, 1}}));
}

}  // namespace
// The table of anchors made ahead holds every pattern the engine uses, each with exactly the
// anchors derived from it: a pattern changed without its entry fails here.
TEST(KnownAnchors, EqualTheDerivedAnchorsOfEveryPattern) {
  std::vector<std::string_view> patterns = RulePatterns();
  for (auto list : {JavaPatterns, PythonPatterns, CsharpPatterns, NestjsPatterns}) {
    for (std::string_view p : list()) patterns.push_back(p);
  }
  ASSERT_GT(patterns.size(), 30u);
  for (std::string_view p : patterns) {
    const std::vector<std::string> derived = Anchors(p);
    const std::vector<std::string>* known = KnownAnchors(p);
    std::string shown;
    for (const std::string& a : derived) shown += " [" + a + "]";
    ASSERT_NE(known, nullptr) << p << " has no entry; derived:" << shown;
    EXPECT_EQ(*known, derived) << p << "; derived:" << shown;
  }
  EXPECT_EQ(KnownAnchors("(?i)not one of the engine's"), nullptr);
}

}  // namespace korvo::logic::internal
