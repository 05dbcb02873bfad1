// Where the logging module reads the time.
//
// Log lines carry the UTC date and time; rotated copies of the log file are
// named after the local date and time. Both are read through one Clock so
// that tests can fix them.
#pragma once

#include <string>

namespace perfplugin::logging {

// CivilTime
//
// A date and time of day to the second, as calendar fields.
struct CivilTime {
  int year = 0;    // four digits
  int month = 0;   // 1..12
  int day = 0;     // 1..31
  int hour = 0;    // 0..23
  int minute = 0;  // 0..59
  int second = 0;  // 0..60
};

// Clock
//
// Answers the current time in UTC and in the local time zone. Implementations
// must be safe to call from any thread.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual CivilTime UtcNow() const = 0;
  virtual CivilTime LocalNow() const = 0;
};

// SystemClock()
//
// The operating system's clock (one source per platform).
const Clock& SystemClock();

// CurrentClock()
//
// The clock the module reads: the system clock unless a test installed
// another.
const Clock& CurrentClock();

// TEST_SetClock()
//
// Installs `clock` (null: the system clock again) and gives back the clock it
// replaces (null when that was the system clock). The caller keeps ownership
// and keeps `clock` alive until it is replaced.
const Clock* TEST_SetClock(const Clock* clock);

// "YYYY/MM/DD HH:MM:SS", the stamp at the head of a log line.
std::string FormatLineStamp(const CivilTime& t);

// "YYYYMMDDHHMMSS", the stamp at the end of a rotated copy's name.
std::string FormatCopyStamp(const CivilTime& t);

}  // namespace perfplugin::logging
