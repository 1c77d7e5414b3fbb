/*
 * Checks IsMinifiedName: a name counts as minified when it contains "min" between two dots, in any
 * letter case, and any other placement or separator does not.
 */
#include "base/pattern.h"

#include <gtest/gtest.h>

namespace korvo::base {
namespace {

TEST(Pattern, MinifiedNames) {
  struct Case {
    const char* name;
    bool minified;
  } cases[] = {
      {"app.min.js", true},   {"theme.MIN.css", true}, {"a.Min.b.js", true}, {".min.", true},
      {"min.js", false},      {"app.min", false},      {"app.mini.js", false}, {"app-min.js", false},
      {"app\x0Emin.js", false}, {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsMinifiedName(c.name), c.minified) << c.name;
}

}  // namespace
}  // namespace korvo::base
