// Where record stamps come from.
//
// Every stamp a record carries ("createTimeUTC" of the collection and of every
// collector's records) is read through NowUtc(), so that tests, and the test
// build of the executable, can fix time and compare whole answers byte for
// byte. Nothing else reads the system clock for a record stamp.
//
// Thread safety: NowUtc() may be called from any thread. A clock installed
// with TEST_SetClock must stay alive until it is replaced.
#pragma once

#include <atomic>
#include <cstdint>

#include "pluginlib/record/time.h"

namespace perfplugin::record {

// Clock
//
// A source of UTC instants. Implementations must be thread-safe.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual Time NowUtc() const = 0;
};

// NowUtc()
//
// The current instant of the installed clock: the system clock unless a test
// installed another.
Time NowUtc();

// TEST_SetClock()
//
// Installs `clock` (null: the system clock again) and gives back the clock it
// replaces (null when that was the system clock). The caller keeps ownership.
const Clock* TEST_SetClock(const Clock* clock);

// FixedClock
//
// Always answers the same instant.
class FixedClock final : public Clock {
 public:
  explicit FixedClock(Time t) : t_(t) {}
  Time NowUtc() const override { return t_; }

 private:
  Time t_;
};

// SteppingClock
//
// Answers `start` on the first call and `step_ns` nanoseconds later on each
// call after it, so a test can tell which stamp was taken when.
class SteppingClock final : public Clock {
 public:
  SteppingClock(Time start, std::int64_t step_ns) : start_(start), step_ns_(step_ns) {}
  Time NowUtc() const override;

  // How many stamps have been taken.
  std::int64_t calls() const { return calls_.load(); }

 private:
  Time start_;
  std::int64_t step_ns_;
  mutable std::atomic<std::int64_t> calls_{0};
};

// ScopedClock
//
// Installs a clock for the lifetime of the scope and restores the one before.
class ScopedClock {
 public:
  explicit ScopedClock(const Clock* clock) : previous_(TEST_SetClock(clock)) {}
  ~ScopedClock() { TEST_SetClock(previous_); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  const Clock* previous_;
};

}  // namespace perfplugin::record
