/*
 * Checks that NowUtc follows the system clock when no clock is installed. It also checks that a
 * scoped FixedClock answers one instant until its scope ends, and that SteppingClock steps carry
 * into seconds, days and years. Instants are compared as RFC 3339 text, so sub-second digits show
 * exactly.
 */
#include "pluginlib/record/clock.h"

#include <gtest/gtest.h>

#include <string>

namespace perfplugin::record {
namespace {

std::string Text(Time t) {
  std::string s;
  EXPECT_TRUE(t.AppendRFC3339(&s));
  return s;
}

TEST(ClockTest, SystemClockUnlessReplaced) {
  Time before = Time::Now();
  Time now = NowUtc();
  EXPECT_LE(before, now);
  EXPECT_LE(now, Time::Now());
}

TEST(ClockTest, FixedClockReplacesAndRestores) {
  // 500 nanoseconds, which prints as seven fractional digits, ".0000005".
  FixedClock fixed(Time::Date(2017, 6, 1, 12, 0, 0, 500));
  {
    ScopedClock scope(&fixed);
    EXPECT_EQ(Text(NowUtc()), "2017-06-01T12:00:00.0000005Z");
    EXPECT_EQ(Text(NowUtc()), "2017-06-01T12:00:00.0000005Z");
  }
  // Once the scope has ended, the system clock answers again.
  EXPECT_NE(Text(NowUtc()), "2017-06-01T12:00:00.0000005Z");
}

TEST(ClockTest, SteppingClockCarriesIntoSeconds) {
  // Steps of 0.4 s from 23:59:59 reach 1.2 s on the fourth call, which carries into the next
  // second, day and year.
  SteppingClock clock(Time::Date(2020, 12, 31, 23, 59, 59, 0), 400'000'000);
  ScopedClock scope(&clock);
  EXPECT_EQ(Text(NowUtc()), "2020-12-31T23:59:59Z");
  EXPECT_EQ(Text(NowUtc()), "2020-12-31T23:59:59.4Z");
  EXPECT_EQ(Text(NowUtc()), "2020-12-31T23:59:59.8Z");
  EXPECT_EQ(Text(NowUtc()), "2021-01-01T00:00:00.2Z");
  EXPECT_EQ(clock.calls(), 4);
}

}  // namespace
}  // namespace perfplugin::record
