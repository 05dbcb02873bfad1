// UTC time values of records.
//
// Time is an instant with nanosecond precision, always in UTC, counted from
// 0001-01-01T00:00:00Z. A default-constructed Time is that instant, the zero
// time, which records hold until something stamps them. Times are plain
// values: copy them freely; they are safe to share between threads.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "pluginlib/exception/error.h"

namespace perfplugin::record {

class Time {
 public:
  // The zero time, 0001-01-01T00:00:00Z.
  constexpr Time() = default;

  // The current time of the system clock.
  static Time Now();

  // The instant `sec` seconds and `nsec` nanoseconds after
  // 1970-01-01T00:00:00Z. `nsec` may lie outside [0, 1e9): it is carried
  // into the seconds.
  static Time FromUnix(std::int64_t sec, std::int64_t nsec);

  // The instant of the given calendar date and time of day in UTC (proleptic
  // Gregorian calendar; year 0 is the year before year 1). Values outside
  // their usual ranges are carried: month 13 is January of the next year,
  // second 60 the next minute, day 0 the last day of the month before.
  static Time Date(std::int64_t year, int month, int day, int hour, int minute, int second,
                   std::int64_t nanosecond);

  // Reads an RFC 3339 text: "YYYY-MM-DDTHH:MM:SS", an optional fraction of
  // one to nine digits after a point, then "Z" or an offset "+HH:MM" or
  // "-HH:MM" (converted to UTC). Fails with a plain error naming the text
  // when it has another form or a field out of range.
  [[nodiscard]] static Result<Time> ParseRFC3339(std::string_view text);

  // Seconds since 1970-01-01T00:00:00Z (negative before), and the
  // nanoseconds within that second, in [0, 1e9).
  std::int64_t Unix() const;
  std::int32_t Nanosecond() const { return nsec_; }

  bool IsZero() const { return sec_ == 0 && nsec_ == 0; }

  // The calendar fields in UTC.
  struct Civil {
    std::int64_t year;
    int month;   // 1..12
    int day;     // 1..31
    int hour;    // 0..23
    int minute;  // 0..59
    int second;  // 0..59
    std::int32_t nanosecond;
  };
  Civil ToCivil() const;

  // Appends the RFC 3339 text of the time: "2017-06-01T12:00:00Z", with a
  // point and the fraction of the second (up to nine digits, trailing zeros
  // dropped) before the "Z" only when there is one. Returns false and appends
  // nothing when the year lies outside 0..9999, which four digits cannot hold.
  [[nodiscard]] bool AppendRFC3339(std::string* out) const;

  friend constexpr auto operator<=>(const Time&, const Time&) = default;

 private:
  constexpr Time(std::int64_t sec, std::int32_t nsec) : sec_(sec), nsec_(nsec) {}

  std::int64_t sec_ = 0;   // since 0001-01-01T00:00:00Z
  std::int32_t nsec_ = 0;  // [0, 1e9)
};

}  // namespace perfplugin::record
