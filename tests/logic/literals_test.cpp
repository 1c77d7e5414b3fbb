#include "logic/internal/literals.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace korvo::logic::internal
