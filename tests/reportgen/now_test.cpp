#include <chrono>

#include <gtest/gtest.h>

#include "faultenv.h"
#include "reportgen/report.h"

// The scan time is the UTC minute, cut and not rounded, whatever the local zone.
TEST(Now, UtcMinuteCutNotRounded) {
  korvo::testing::FaultEnv env;
  env.clock = korvo::base::Env::TimePoint(std::chrono::seconds(1797408359));  // 2026-12-16 08:05:59 UTC
  env.utc_offset = 3600;
  EXPECT_EQ(korvo::reportgen::Now(env), "2026-12-16 08:05 UTC");
}
