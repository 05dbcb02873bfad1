/*
 * Keeps an atomic pointer to a test clock, which CurrentClock falls back from to the system clock.
 * It also formats CivilTime fields as fixed-width, zero-padded stamps.
 */
#include "pluginlib/logging/clock.h"

#include <atomic>

namespace perfplugin::logging {
namespace {

std::atomic<const Clock*> g_test_clock{nullptr};

// Appends `v` in exactly `width` decimal digits (zero-padded).
void AppendDigits(std::string& out, int v, int width) {
  // Digits are written from the right, least significant first. Any digits beyond `width` are
  // dropped: 12345 at width 4 gives "2345".
  char buf[8];
  for (int i = width - 1; i >= 0; --i) {
    buf[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  out.append(buf, static_cast<std::size_t>(width));
}

}  // namespace

const Clock& CurrentClock() {
  const Clock* c = g_test_clock.load(std::memory_order_acquire);
  return c != nullptr ? *c : SystemClock();
}

const Clock* TEST_SetClock(const Clock* clock) {
  return g_test_clock.exchange(clock, std::memory_order_acq_rel);
}

std::string FormatLineStamp(const CivilTime& t) {
  std::string out;
  // "YYYY/MM/DD HH:MM:SS" is exactly 19 characters.
  out.reserve(19);
  AppendDigits(out, t.year, 4);
  out += '/';
  AppendDigits(out, t.month, 2);
  out += '/';
  AppendDigits(out, t.day, 2);
  out += ' ';
  AppendDigits(out, t.hour, 2);
  out += ':';
  AppendDigits(out, t.minute, 2);
  out += ':';
  AppendDigits(out, t.second, 2);
  return out;
}

std::string FormatCopyStamp(const CivilTime& t) {
  std::string out;
  // Six fields with no separators: 4 + 5×2 = 14 characters.
  out.reserve(14);
  AppendDigits(out, t.year, 4);
  AppendDigits(out, t.month, 2);
  AppendDigits(out, t.day, 2);
  AppendDigits(out, t.hour, 2);
  AppendDigits(out, t.minute, 2);
  AppendDigits(out, t.second, 2);
  return out;
}

}  // namespace perfplugin::logging
