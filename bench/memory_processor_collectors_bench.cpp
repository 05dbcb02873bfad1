// The memory and processor collectors on this machine's /proc and /sys, the
// sampling window taken once before timing, so the figures are the
// collectors' own cost: the WQL round trips, the file reads and parses, the
// row loading and the record building.
#include <benchmark/benchmark.h>

#include <memory>

#include "dal/win/memory_dal.h"
#include "dal/win/processors_dal.h"
#include "platform/procfs/procfs.h"
#include "sysinfo/common/seam.h"

namespace perfplugin {
namespace {

struct LiveMachine {
  platform::procfs::Files files{""};
  platform::procfs::Backend backend{files, platform::procfs::SystemTicker(),
                                    platform::procfs::Registry::Default()};
  platform::procfs::Calls calls{files};
  LiveMachine() {
    sysinfo::common::SetPlatform(&backend, &calls);
    (void)backend.window().Get();  // waits out the window once, untimed
  }
  ~LiveMachine() { sysinfo::common::SetPlatform(nullptr, nullptr); }
};

void BM_MemoryCollector(benchmark::State& state) {
  LiveMachine m;
  dal::win::MemoryDalImpl dal(std::make_shared<logging::dummyLogger>());
  for (auto _ : state) {
    auto r = dal.GetMemory();
    if (!r.ok()) state.SkipWithError("GetMemory failed");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_MemoryCollector)->Unit(benchmark::kMicrosecond);

void BM_ProcessorCollector(benchmark::State& state) {
  LiveMachine m;
  dal::win::ProcessorsDalImpl dal(std::make_shared<logging::dummyLogger>());
  for (auto _ : state) {
    auto r = dal.GetProcessors();
    if (!r.ok()) state.SkipWithError("GetProcessors failed");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ProcessorCollector)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace perfplugin

BENCHMARK_MAIN();
