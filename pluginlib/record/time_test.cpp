/*
 * Exercises Time through its public calls: formatting through the Format helper, the year limits
 * of AppendRFC3339, the Unix conversions, Now against the system clock, and parsing of accepted
 * and refused RFC 3339 texts. Expected values are built with Date and FromUnix, so the parse tests
 * also rely on their carrying.
 */
#include "pluginlib/record/time.h"

#include <gtest/gtest.h>

#include <chrono>

#include "pluginlib/record/time_test_util.h"

namespace perfplugin::record {
namespace {

using testing::Format;

// Cases cover fraction trimming, the Unix epoch, a negative nanosecond carried into the previous
// second, year 0, and Date carrying month 13, day 0 and second 60 into the neighbouring unit.
TEST(TimeTest, FormatsRFC3339) {
  struct Case {
    const char* name;
    Time t;
    const char* want;
  } cases[] = {
      {"zero time", Time(), "0001-01-01T00:00:00Z"},
      {"whole second", Time::Date(2017, 6, 1, 12, 0, 0, 0), "2017-06-01T12:00:00Z"},
      {"quarter second", Time::Date(2017, 6, 1, 12, 0, 0, 250000000), "2017-06-01T12:00:00.25Z"},
      {"nine digits", Time::Date(2017, 6, 1, 12, 0, 0, 123456789), "2017-06-01T12:00:00.123456789Z"},
      {"leading zeros kept", Time::Date(2017, 6, 1, 12, 0, 0, 100), "2017-06-01T12:00:00.0000001Z"},
      {"unix epoch", Time::FromUnix(0, 0), "1970-01-01T00:00:00Z"},
      {"leap day", Time::Date(2000, 2, 29, 23, 59, 59, 500000000), "2000-02-29T23:59:59.5Z"},
      {"year 0", Time::Date(0, 1, 1, 0, 0, 0, 0), "0000-01-01T00:00:00Z"},
      {"year 9999 end", Time::Date(9999, 12, 31, 23, 59, 59, 999999999), "9999-12-31T23:59:59.999999999Z"},
      {"before epoch", Time::FromUnix(0, -1), "1969-12-31T23:59:59.999999999Z"},
      {"month carried", Time::Date(2016, 13, 1, 0, 0, 0, 0), "2017-01-01T00:00:00Z"},
      {"day 0", Time::Date(2017, 3, 0, 0, 0, 0, 0), "2017-02-28T00:00:00Z"},
      {"seconds carried", Time::Date(2017, 12, 31, 23, 59, 60, 0), "2018-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Format(c.t), c.want);
  }
}

TEST(TimeTest, YearsOutsideFourDigitsAreRefused) {
  // Date(-1, 12, 31, 23, 59, 59, 0) is the last second before year 0, and year 10000 needs five
  // digits; both are refused without appending.
  for (Time t : {Time::Date(-1, 12, 31, 23, 59, 59, 0), Time::Date(10000, 1, 1, 0, 0, 0, 0)}) {
    std::string out = "x";
    EXPECT_FALSE(t.AppendRFC3339(&out));
    EXPECT_EQ(out, "x");
  }
}

TEST(TimeTest, ZeroTimeAndUnix) {
  EXPECT_TRUE(Time().IsZero());
  // The zero time lies kUnixToInternal seconds before the Unix epoch, so FromUnix(0, 0) is not
  // zero.
  EXPECT_EQ(Time().Unix(), -62135596800);
  EXPECT_FALSE(Time::FromUnix(0, 0).IsZero());
  // 1500000000 ns carries one whole second, leaving 500000000 ns.
  Time t = Time::FromUnix(1496318400, 1500000000);
  EXPECT_EQ(t.Unix(), 1496318401);
  EXPECT_EQ(t.Nanosecond(), 500000000);
  EXPECT_EQ(t, Time::Date(2017, 6, 1, 12, 0, 1, 500000000));
  EXPECT_LT(Time(), t);
}

TEST(TimeTest, NowFollowsTheSystemClock) {
  auto unix_now = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  // Truncated whole seconds taken before and after bracket Now's Unix seconds, which are floored
  // the same way for times after the epoch.
  auto before = unix_now();
  Time now = Time::Now();
  auto after = unix_now();
  EXPECT_GE(now.Unix(), before);
  EXPECT_LE(now.Unix(), after);
}

TEST(TimeTest, ParsesRFC3339) {
  struct Case {
    const char* in;
    Time want;
  } cases[] = {
      {"0001-01-01T00:00:00Z", Time()},
      {"2017-06-01T12:00:00.25Z", Time::Date(2017, 6, 1, 12, 0, 0, 250000000)},
      {"2017-06-01T12:00:00.123456789Z", Time::Date(2017, 6, 1, 12, 0, 0, 123456789)},
      {"2017-06-01T14:30:00+02:30", Time::Date(2017, 6, 1, 12, 0, 0, 0)},
      {"2017-06-01T00:00:00-01:00", Time::Date(2017, 6, 1, 1, 0, 0, 0)},
      {"2016-02-29T00:00:00Z", Time::Date(2016, 2, 29, 0, 0, 0, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    Result<Time> t = Time::ParseRFC3339(c.in);
    ASSERT_TRUE(t.ok()) << t.error()->Error();
    EXPECT_EQ(*t, c.want);
  }
}

TEST(TimeTest, RefusesOtherForms) {
  for (const char* in : {"", "2017-06-01", "2017-06-01T12:00:00", "2017-06-01 12:00:00Z",
                         "2017-06-01t12:00:00Z", "2017-13-01T12:00:00Z", "2017-02-29T12:00:00Z",
                         "2017-06-01T24:00:00Z", "2017-06-01T12:60:00Z", "2017-06-01T12:00:60Z",
                         "2017-06-01T12:00:00.Z", "2017-06-01T12:00:00.1234567891Z",
                         "2017-06-01T12:00:00+0200", "2017-06-01T12:00:00Zjunk", "17-06-01T12:00:00Z"}) {
    SCOPED_TRACE(in);
    Result<Time> t = Time::ParseRFC3339(in);
    ASSERT_FALSE(t.ok());
    // The failure text ends with the whole input, even when that input is empty.
    EXPECT_EQ(t.error()->Error(), std::string("invalid RFC 3339 time ") + in);
  }
}

}  // namespace
}  // namespace perfplugin::record
