#include "pluginlib/record/time_windows.h"

#include <windows.h>

namespace perfplugin::record {
namespace {

constexpr std::int64_t kTicksPerSecond = 10'000'000;
// 1601-01-01 to 1970-01-01.
constexpr std::int64_t kUnixEpochTicks = 116'444'736'000'000'000;

// WINAPI: the 32-bit program calls it __stdcall, and a pointer without it
// would unbalance the stack.
using SystemTimeCall = void(WINAPI*)(LPFILETIME);

// GetSystemTimePreciseAsFileTime (Windows 8 and later: under a microsecond)
// where the system has it, else GetSystemTimeAsFileTime (the timer tick).
// Looked up, not imported, so that the program still starts on Windows 7.
SystemTimeCall SystemTime() {
  static const SystemTimeCall call = []() -> SystemTimeCall {
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    const FARPROC precise =
        kernel == nullptr ? nullptr : GetProcAddress(kernel, "GetSystemTimePreciseAsFileTime");
    if (precise == nullptr) return &GetSystemTimeAsFileTime;
    return reinterpret_cast<SystemTimeCall>(reinterpret_cast<void (*)()>(precise));
  }();
  return call;
}

}  // namespace

Time FromFileTime(std::uint64_t ticks) {
  const std::int64_t since_unix = static_cast<std::int64_t>(ticks) - kUnixEpochTicks;
  return Time::FromUnix(since_unix / kTicksPerSecond, (since_unix % kTicksPerSecond) * 100);
}

// Not std::chrono::system_clock: the 32-bit C runtime's time_t, and with it
// that clock, ends in January 2038.
Time Time::Now() {
  FILETIME now;
  SystemTime()(&now);
  return FromFileTime(std::uint64_t{now.dwHighDateTime} << 32 | now.dwLowDateTime);
}

}  // namespace perfplugin::record
