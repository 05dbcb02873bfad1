/*
 * Keeps the installed test clock in an atomic pointer. NowUtc loads it with acquire ordering and
 * falls back to the system clock while none is installed.
 */
#include "pluginlib/record/clock.h"

namespace perfplugin::record {
namespace {

std::atomic<const Clock*> g_clock{nullptr};

}  // namespace

Time NowUtc() {
  const Clock* c = g_clock.load(std::memory_order_acquire);
  return c != nullptr ? c->NowUtc() : Time::Now();
}

const Clock* TEST_SetClock(const Clock* clock) {
  return g_clock.exchange(clock, std::memory_order_acq_rel);
}

Time SteppingClock::NowUtc() const {
  // calls_ numbers the stamps. A sum past a second is carried by FromUnix, as the clock test
  // shows.
  std::int64_t n = calls_.fetch_add(1);
  return Time::FromUnix(start_.Unix(), start_.Nanosecond() + n * step_ns_);
}

}  // namespace perfplugin::record
