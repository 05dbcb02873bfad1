// The storage, network and process collectors over the live Linux backend,
// with the sampling window taken once before timing, the process class's
// own cost and system calls per process, and the window's readings with and
// without the processes.
#include <benchmark/benchmark.h>

#include "dal/net/network_dal.h"
#include "dal/process/proc_wmi_dal.h"
#include "dal/win/storage_dal.h"
#include "platform/procfs/process_classes.h"
#include "platform/procfs/procfs.h"

namespace perfplugin {
namespace {

using platform::procfs::Backend;
using platform::procfs::Files;
using platform::procfs::Registry;

struct Live {
  Live() : backend(files, platform::procfs::SystemTicker(), Registry::Default()), calls(files) {
    sysinfo::common::SetPlatform(&backend, &calls);
    (void)backend.window().Processes();  // the window is excluded from every timing
  }
  Files files{""};
  Backend backend;
  platform::procfs::Calls calls;
};

Live& L() {
  static Live live;
  return live;
}

// One run's storage answer: the layout is read once per run, so it is
// forgotten before every iteration (the window is kept).
void BM_StorageCollector(benchmark::State& state) {
  L();
  dal::win::StorageDal dal(std::make_shared<logging::dummyLogger>());
  for (auto _ : state) {
    L().backend.cache().Reset();
    benchmark::DoNotOptimize(dal.GetStorage());
  }
}
BENCHMARK(BM_StorageCollector);

void BM_NetworkCollector(benchmark::State& state) {
  L();
  dal::net::NetworkDalImpl dal(std::make_shared<logging::dummyLogger>());
  for (auto _ : state) benchmark::DoNotOptimize(dal.GetNetwork());
}
BENCHMARK(BM_NetworkCollector);

void BM_ProcessCollector(benchmark::State& state) {
  L();
  dal::process::ProcWMIDalImpl dal(std::make_shared<logging::dummyLogger>());
  std::size_t n = 0;
  for (auto _ : state) {
    auto r = dal.GetProcess();
    n = r.ok() ? (*r)->Processes->size() - 2 : 0;
    benchmark::DoNotOptimize(r);
  }
  state.counters["processes"] = static_cast<double>(n);
  state.counters["per_process"] = benchmark::Counter(
      static_cast<double>(n) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ProcessCollector);

// The process class alone (the query's rows), and its system calls per
// process beyond the window's passes.
void BM_ProcessClass(benchmark::State& state) {
  L();
  std::size_t n = 0;
  for (auto _ : state) {
    auto r = sysinfo::process::PerfProcessStats();
    n = r.rows.size() - 2;
    benchmark::DoNotOptimize(r);
  }
  auto passes = L().backend.window().Processes();
  if (!passes.ok()) {
    state.SkipWithError(passes.error()->Error().c_str());
    return;
  }
  const auto proc = L().files.OpenDir("/proc");
  platform::procfs::process::ProcReader reader(*proc);
  for (const auto& p : (*passes)->after) {
    platform::procfs::process::ProcStatm statm;
    std::uint32_t handles = 0;
    const auto pid = static_cast<std::uint32_t>(p.stat.pid);
    if (!reader.ReadStatm(pid, &statm)) (void)reader.CountHandles(pid, &handles);
  }
  state.counters["processes"] = static_cast<double>(n);
  state.counters["syscalls_per_process"] =
      static_cast<double>(reader.calls()) / static_cast<double>((*passes)->after.size());
  state.counters["per_process"] = benchmark::Counter(
      static_cast<double>(n) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ProcessClass);

// One reading of the system-wide sources.
void BM_WindowReading(benchmark::State& state) {
  L();
  for (auto _ : state)
    benchmark::DoNotOptimize(platform::procfs::TakeReading(L().files, platform::procfs::SystemTicker()));
}
BENCHMARK(BM_WindowReading);

// A clock that moves a whole window per look, so the wait is empty.
class Leap final : public platform::procfs::Ticker {
 public:
  std::int64_t NowNs() override { return now_ += platform::procfs::kSamplingWindowNs; }
  void SleepNs(std::int64_t) override {}

 private:
  std::int64_t now_ = 0;
};

// The window's whole cost beyond its wait, without the processes (every
// route but the process route and the collection) and with them (both
// passes over every process's stat file).
void BM_WindowReadings(benchmark::State& state) {
  Leap ticker;
  platform::procfs::Window window(L().files, ticker);
  for (auto _ : state) {
    window.Reset();
    benchmark::DoNotOptimize(window.Get());
  }
}
BENCHMARK(BM_WindowReadings);

void BM_WindowReadingsWithProcesses(benchmark::State& state) {
  Leap ticker;
  platform::procfs::Window window(L().files, ticker);
  for (auto _ : state) {
    window.Reset();
    benchmark::DoNotOptimize(window.Processes());
  }
}
BENCHMARK(BM_WindowReadingsWithProcesses);

}  // namespace
}  // namespace perfplugin

BENCHMARK_MAIN();
