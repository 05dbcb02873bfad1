/*
 * Converts between an instant stored as seconds since 0001-01-01 plus nanoseconds and UTC calendar
 * fields or RFC 3339 text. Each way in goes through FromUnix, which normalizes the nanoseconds and
 * shifts by kUnixToInternal; Date builds Unix seconds with DaysFromCivil, and ParseRFC3339
 * validates text before handing its fields to Date. Going out, ToCivil splits Unix seconds into
 * floored days and the rest and maps the days with CivilFromDays, and AppendRFC3339 formats the
 * result.
 */
#include "pluginlib/record/time.h"

#include "pluginlib/fmtverbs/fmtverbs.h"

namespace perfplugin::record {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int64_t kNanosPerSecond = 1000000000;

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar
// (the well-known era-based conversion; valid for every year that fits).
constexpr std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

struct YMD {
  std::int64_t y;
  int m;
  int d;
};

// Inverse of DaysFromCivil: a day count since 1970-01-01 back to year, month and day; the era
// division rounds down for negative counts, as FloorDiv does.
constexpr YMD CivilFromDays(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (m <= 2), m, d};
}

// Seconds from 0001-01-01 to 1970-01-01.
constexpr std::int64_t kUnixToInternal = -DaysFromCivil(1, 1, 1) * kSecondsPerDay;
static_assert(kUnixToInternal == 62135596800);

// Division rounding toward negative infinity rather than zero: FloorDiv(-1, 1000000000) is 0 minus
// 1, because the remainder is nonzero and the signs differ.
constexpr std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

bool IsLeap(std::int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

int DaysIn(std::int64_t y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Writes v as exactly `width` digits with leading zeros; v must be nonnegative, which the year
// check in AppendRFC3339 ensures.
void AppendDigits(std::string* out, std::int64_t v, int width) {
  char buf[20];
  for (int i = width - 1; i >= 0; --i) {
    buf[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  out->append(buf, static_cast<std::size_t>(width));
}

// Reads exactly `width` decimal digits at text[*pos].
bool ReadDigits(std::string_view text, std::size_t* pos, int width, int* v) {
  if (*pos + static_cast<std::size_t>(width) > text.size()) return false;
  int r = 0;
  for (int i = 0; i < width; ++i) {
    char c = text[*pos + static_cast<std::size_t>(i)];
    if (c < '0' || c > '9') return false;
    r = r * 10 + (c - '0');
  }
  *pos += static_cast<std::size_t>(width);
  *v = r;
  return true;
}

bool Expect(std::string_view text, std::size_t* pos, char c) {
  if (*pos >= text.size() || text[*pos] != c) return false;
  ++*pos;
  return true;
}

}  // namespace

Time Time::FromUnix(std::int64_t sec, std::int64_t nsec) {
  // Carries whole seconds out of nsec so that it ends in [0, 1e9): FromUnix(0, -1) gives sec -1
  // and nsec 999999999, that is 1969-12-31T23:59:59.999999999Z.
  sec += FloorDiv(nsec, kNanosPerSecond);
  nsec -= FloorDiv(nsec, kNanosPerSecond) * kNanosPerSecond;
  return Time(sec + kUnixToInternal, static_cast<std::int32_t>(nsec));
}

Time Time::Date(std::int64_t year, int month, int day, int hour, int minute, int second,
                std::int64_t nanosecond) {
  std::int64_t m0 = month - 1;
  // Only the month is normalized before DaysFromCivil, which needs 1..12: month 13 gives m0 12, so
  // the year gains 1 and m0 becomes 0, January. Day and time fields are added as plain offsets, so
  // day 0 lands on the last day of the month before.
  year += FloorDiv(m0, 12);
  m0 -= FloorDiv(m0, 12) * 12;
  std::int64_t days = DaysFromCivil(year, static_cast<int>(m0) + 1, 1) + (day - 1);
  std::int64_t sec = days * kSecondsPerDay + std::int64_t{hour} * 3600 +
                     std::int64_t{minute} * 60 + second;
  return FromUnix(sec, nanosecond);
}

std::int64_t Time::Unix() const { return sec_ - kUnixToInternal; }

Time::Civil Time::ToCivil() const {
  std::int64_t unix = Unix();
  // Floored so that rest is always in [0, 86400): Unix -1 gives day -1 and rest 86399, which is
  // 23:59:59 on 1969-12-31.
  std::int64_t days = FloorDiv(unix, kSecondsPerDay);
  std::int64_t rest = unix - days * kSecondsPerDay;
  YMD ymd = CivilFromDays(days);
  return {ymd.y,
          ymd.m,
          ymd.d,
          static_cast<int>(rest / 3600),
          static_cast<int>(rest / 60 % 60),
          static_cast<int>(rest % 60),
          nsec_};
}

bool Time::AppendRFC3339(std::string* out) const {
  Civil c = ToCivil();
  if (c.year < 0 || c.year > 9999) return false;
  AppendDigits(out, c.year, 4);
  out->push_back('-');
  AppendDigits(out, c.month, 2);
  out->push_back('-');
  AppendDigits(out, c.day, 2);
  out->push_back('T');
  AppendDigits(out, c.hour, 2);
  out->push_back(':');
  AppendDigits(out, c.minute, 2);
  out->push_back(':');
  AppendDigits(out, c.second, 2);
  if (c.nanosecond != 0) {
    std::int64_t frac = c.nanosecond;
    int width = 9;
    // Trims trailing zeros and shrinks the width to match while keeping leading zeros: 250000000
    // becomes 25 over two digits (".25"), 100 becomes 1 over seven (".0000001"). The loop ends
    // because nanosecond is nonzero here.
    while (frac % 10 == 0) {
      frac /= 10;
      --width;
    }
    out->push_back('.');
    AppendDigits(out, frac, width);
  }
  out->push_back('Z');
  return true;
}

Result<Time> Time::ParseRFC3339(std::string_view text) {
  auto bad = [&] { return fmtverbs::Errorf("invalid RFC 3339 time %s", std::string(text)); };
  std::size_t pos = 0;
  int year, month, day, hour, minute, second;
  if (!ReadDigits(text, &pos, 4, &year) || !Expect(text, &pos, '-') ||
      !ReadDigits(text, &pos, 2, &month) || !Expect(text, &pos, '-') ||
      !ReadDigits(text, &pos, 2, &day) || !Expect(text, &pos, 'T') ||
      !ReadDigits(text, &pos, 2, &hour) || !Expect(text, &pos, ':') ||
      !ReadDigits(text, &pos, 2, &minute) || !Expect(text, &pos, ':') ||
      !ReadDigits(text, &pos, 2, &second)) {
    return bad();
  }
  if (month < 1 || month > 12 || day < 1 || day > DaysIn(year, month) || hour > 23 ||
      minute > 59 || second > 59) {
    return bad();
  }
  std::int64_t nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    int digits = 0;
    // At most nine digits are taken; a tenth is left unread, so the zone check after it fails.
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && digits < 9) {
      nanos = nanos * 10 + (text[pos] - '0');
      ++pos;
      ++digits;
    }
    if (digits == 0) return bad();
    for (int i = digits; i < 9; ++i) nanos *= 10;
  }
  int offset = 0;
  if (Expect(text, &pos, 'Z')) {
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    int sign = text[pos] == '-' ? -1 : 1;
    ++pos;
    int oh, om;
    if (!ReadDigits(text, &pos, 2, &oh) || !Expect(text, &pos, ':') ||
        !ReadDigits(text, &pos, 2, &om) || oh > 23 || om > 59) {
      return bad();
    }
    offset = sign * (oh * 3600 + om * 60);
  } else {
    return bad();
  }
  if (pos != text.size()) return bad();
  // The offset is subtracted from the seconds and Date carries it: 14:30:00+02:30 gives offset
  // 9000, and 52200 - 9000 = 43200 seconds into the day, 12:00:00 UTC.
  return Date(year, month, day, hour, minute, second - offset, nanos);
}

}  // namespace perfplugin::record
