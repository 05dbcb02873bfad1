// Arithmetic on the kernel's counters: deltas that never go below zero,
// sums and products that saturate instead of wrapping, and rates per
// second. Every class of the backend computes its figures with these.
#pragma once

#include <cstdint>

namespace perfplugin::platform::procfs {

// after − before; 0 for a counter that went backwards (a reset or wrap).
inline std::uint64_t Delta(std::uint64_t before, std::uint64_t after) {
  return after > before ? after - before : 0;
}

// a + b and a × b, saturating at the largest 64-bit value.
inline std::uint64_t AddSat(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}
inline std::uint64_t MulSat(std::uint64_t a, std::uint64_t b) {
  return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b;
}

// The value, or the largest 32-bit value when it does not fit.
inline std::uint32_t Sat32(std::uint64_t v) {
  return v > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(v);
}

// A floating-point figure as an integer, truncated: 0 below 1 (and for NaN),
// the largest 64-bit value from 2^64 on, where the plain conversion would
// be undefined. Every figure computed in floating point goes through it.
inline std::uint64_t ToUint64(long double v) {
  if (!(v >= 1)) return 0;
  if (v >= 18446744073709551616.0L) return UINT64_MAX;
  return static_cast<std::uint64_t>(v);
}

// `n` per `elapsed_ns`, per second, truncated; 0 when no time passed.
inline std::uint64_t PerSecond(std::uint64_t n, std::int64_t elapsed_ns) {
  if (elapsed_ns <= 0) return 0;
  return ToUint64(static_cast<long double>(n) * 1e9L / static_cast<long double>(elapsed_ns));
}

}  // namespace perfplugin::platform::procfs
