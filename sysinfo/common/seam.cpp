/*
 * Holds the installed backends as two atomic pointers that SetPlatform writes and Wmi() and
 * Calls() read. While a pointer is null, its accessor answers a built-in backend whose every call
 * fails with a fixed text instead of crashing.
 */
#include "sysinfo/common/seam.h"

#include <atomic>

namespace perfplugin::sysinfo::common {
namespace {

constexpr std::string_view kNoPlatform = "sysinfo: no platform backend installed";

// Answers while nothing is installed: every call fails instead of crashing.
class NoWmi final : public WmiBackend {
 public:
  Result<InitOutcome> InitThread() override { return NewError(std::string(kNoPlatform)); }
  // There is nothing to undo, since this InitThread never succeeds.
  void UninitThread() override {}
  Result<std::unique_ptr<WmiResultSet>> Execute(std::string_view) override {
    return NewError(std::string(kNoPlatform));
  }
};

class NoCalls final : public SystemCalls {
 public:
  Result<MemoryStatus> GlobalMemoryStatus() override { return NewError(std::string(kNoPlatform)); }
  Error EnablePrivilege(std::string_view) override { return NewError(std::string(kNoPlatform)); }
  Result<std::string> ProcessOwner(std::uint32_t) override {
    return NewError(std::string(kNoPlatform));
  }
};

NoWmi g_no_wmi;
NoCalls g_no_calls;
std::atomic<WmiBackend*> g_wmi{nullptr};
std::atomic<SystemCalls*> g_calls{nullptr};

}  // namespace

WmiBackend& Wmi() {
  WmiBackend* w = g_wmi.load(std::memory_order_acquire);
  return w != nullptr ? *w : g_no_wmi;
}

SystemCalls& Calls() {
  SystemCalls* c = g_calls.load(std::memory_order_acquire);
  return c != nullptr ? *c : g_no_calls;
}

// The two stores are separate, so a concurrent reader may see the new WMI backend with the old
// calls backend. The release stores pair with the accessors' acquire loads.
void SetPlatform(WmiBackend* wmi, SystemCalls* calls) {
  g_wmi.store(wmi, std::memory_order_release);
  g_calls.store(calls, std::memory_order_release);
}

}  // namespace perfplugin::sysinfo::common
