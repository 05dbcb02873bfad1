/*
 * Reads time() and splits it into UTC or local calendar fields with the reentrant gmtime_r and
 * localtime_r.
 */
#include <time.h>

#include "pluginlib/logging/clock.h"

namespace perfplugin::logging {
namespace {

CivilTime FromTm(const struct tm& tm) {
  // struct tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1.
  return CivilTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                   tm.tm_hour,        tm.tm_min,     tm.tm_sec};
}

class PosixClock final : public Clock {
 public:
  CivilTime UtcNow() const override {
    time_t now = ::time(nullptr);
    struct tm tm;
    ::gmtime_r(&now, &tm);
    return FromTm(tm);
  }
  CivilTime LocalNow() const override {
    time_t now = ::time(nullptr);
    struct tm tm;
    ::localtime_r(&now, &tm);
    return FromTm(tm);
  }
};

}  // namespace

const Clock& SystemClock() {
  // Constructed once, on the first call.
  static const PosixClock clock;
  return clock;
}

}  // namespace perfplugin::logging
