#include <windows.h>

#include "pluginlib/logging/clock.h"

namespace perfplugin::logging {
namespace {

CivilTime FromSystemTime(const SYSTEMTIME& t) {
  return CivilTime{t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
}

// The system's own UTC and local time (the local one by the host's time
// zone settings, not the C runtime's TZ variable).
class WindowsClock final : public Clock {
 public:
  CivilTime UtcNow() const override {
    SYSTEMTIME t;
    GetSystemTime(&t);
    return FromSystemTime(t);
  }
  CivilTime LocalNow() const override {
    SYSTEMTIME t;
    GetLocalTime(&t);
    return FromSystemTime(t);
  }
};

}  // namespace

const Clock& SystemClock() {
  static const WindowsClock clock;
  return clock;
}

}  // namespace perfplugin::logging
