/*
 * Checks that AddCounts adds each count from the second map into the first, inserting keys the
 * first lacks, and leaves the second map empty afterwards.
 */
#include "base/counts.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

using korvo::base::AddCounts;

TEST(AddCounts, SumsEveryKeyOnce) {
  using Table = std::map<std::string, int>;
  struct Case {
    Table into, from, want;
  } cases[] = {
      {{}, {}, {}},
      {{}, {{"b", 2}}, {{"b", 2}}},
      {{{"a", 1}}, {}, {{"a", 1}}},
      {{{"a", 1}, {"c", 3}, {"e", 5}}, {{"b", 2}, {"d", 4}, {"f", 6}}, {{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}, {"e", 5}, {"f", 6}}},
      {{{"a", 1}, {"m", 2}}, {{"a", 10}, {"m", 20}, {"z", 30}}, {{"a", 11}, {"m", 22}, {"z", 30}}},
      {{{"x", 1}, {"y", 2}}, {{"a", 1}}, {{"a", 1}, {"x", 1}, {"y", 2}}},
  };
  // The cases are taken by non-const reference because AddCounts changes both maps.
  for (auto& c : cases) {
    AddCounts(c.into, c.from);
    EXPECT_EQ(c.into, c.want);
    EXPECT_TRUE(c.from.empty());
  }
}
