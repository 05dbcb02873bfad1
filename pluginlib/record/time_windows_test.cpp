// Record stamps on Windows: the system's FILETIME (100 ns ticks since 1601)
// read as a Time.
#include "pluginlib/record/time_windows.h"

#include <gtest/gtest.h>

#include <time.h>

#include <string>

#include "pluginlib/record/time_test_util.h"

namespace perfplugin::record {
namespace {

using testing::Format;

TEST(FileTimeTest, TicksAreHundredsOfNanosecondsSince1601) {
  struct Case {
    const char* name;
    std::uint64_t ticks;
    const char* want;
  } cases[] = {
      {"the count's origin", 0, "1601-01-01T00:00:00Z"},
      {"one tick", 1, "1601-01-01T00:00:00.0000001Z"},
      {"unix epoch", 116444736000000000, "1970-01-01T00:00:00Z"},
      {"one tick before the unix epoch", 116444735999999999, "1969-12-31T23:59:59.9999999Z"},
      // The first second a 32-bit time_t cannot hold.
      {"2038", 116444736000000000 + (std::uint64_t{1} << 31) * 10000000, "2038-01-19T03:14:08Z"},
      {"year 9999 end", 2650467743999999999, "9999-12-31T23:59:59.9999999Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Format(FromFileTime(c.ticks)), c.want);
  }
}

TEST(FileTimeTest, NowIsTheSystemTime) {
  // The C runtime's 64-bit clock, on either bitness. It reads the system
  // time as of the last timer tick, which may lag the precise time Now reads
  // into the next second.
  const __time64_t before = _time64(nullptr);
  const Time now = Time::Now();
  const __time64_t after = _time64(nullptr);
  EXPECT_GE(now.Unix(), before);
  EXPECT_LE(now.Unix(), after + 1);
}

}  // namespace
}  // namespace perfplugin::record
