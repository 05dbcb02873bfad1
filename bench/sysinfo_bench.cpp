// The WMI query operation and the Linux backend's sampling window.
//
// BM_OneCounterQuery / BM_TwoCounterQueries: a run that queries one counter
// class, and one that queries two, on the live /proc: both wait for the
// sampling window once, so their times should be within a few milliseconds
// of each other (about 250 ms plus two readings).
// BM_Reading: one reading of the system-wide rate sources (the processes'
// passes: BM_WindowReadingsWithProcesses in collectors_bench.cpp).
// BM_LoadProcessRows: the query operation loading 2,000 process rows from a
// scripted backend (the filling rules, without any platform cost).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "platform/procfs/procfs.h"
#include "sysinfo/common/scripted_backend.h"
#include "sysinfo/process/process.h"

namespace perfplugin {
namespace {

using platform::procfs::ClassDef;
using platform::procfs::ClassList;
using platform::procfs::CimType;
using platform::procfs::Context;
using platform::procfs::Row;

ClassDef Counter(std::string_view name) {
  return ClassDef{name, {{"Name", CimType::kString}}, [](Context& ctx) -> Result<std::vector<Row>> {
                    const auto& s = ctx.Window();
                    std::vector<Row> rows(1);
                    rows[0].Set("Name", std::to_string(s.after.stat.text.size()));
                    return rows;
                  }};
}

void RunCounters(benchmark::State& state, std::vector<std::string> queries) {
  platform::procfs::Files files("");
  platform::procfs::Backend backend(files, platform::procfs::SystemTicker(),
                                    platform::procfs::Registry(ClassList{Counter("Counter_A"), Counter("Counter_B")}));
  for (auto _ : state) {
    backend.window().Reset();
    for (const std::string& q : queries) {
      auto set = backend.Execute(q);
      if (!set.ok()) state.SkipWithError(set.error()->Error().c_str());
      benchmark::DoNotOptimize(set);
    }
  }
}

void BM_OneCounterQuery(benchmark::State& state) {
  RunCounters(state, {"SELECT Name FROM Counter_A"});
}
BENCHMARK(BM_OneCounterQuery)->Unit(benchmark::kMillisecond)->Iterations(8);

void BM_TwoCounterQueries(benchmark::State& state) {
  RunCounters(state, {"SELECT Name FROM Counter_A", "SELECT Name FROM Counter_B"});
}
BENCHMARK(BM_TwoCounterQueries)->Unit(benchmark::kMillisecond)->Iterations(8);

void BM_Reading(benchmark::State& state) {
  platform::procfs::Files files("");
  for (auto _ : state) {
    auto r = platform::procfs::TakeReading(files, platform::procfs::SystemTicker());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_Reading)->Unit(benchmark::kMillisecond);

void BM_LoadProcessRows(benchmark::State& state) {
  using sysinfo::common::Variant;
  sysinfo::common::ScriptedWmi wmi;
  sysinfo::common::ScriptedCalls calls;
  std::vector<sysinfo::common::ScriptedRow> rows;
  for (int i = 0; i < 2000; ++i) {
    rows.push_back({{"IDProcess", Variant::I4(i)},
                    {"Name", Variant::Bstr("process" + std::to_string(i))},
                    {"HandleCount", Variant::I4(100)},
                    {"PercentProcessorTime", Variant::Bstr("3")},
                    {"PrivateBytes", Variant::Bstr("123456789")},
                    {"ThreadCount", Variant::I4(8)},
                    {"VirtualBytes", Variant::Bstr("2199023255552")},
                    {"WorkingSet", Variant::Bstr("52428800")},
                    {"WorkingSetPrivate", Variant::Bstr("20971520")}});
  }
  wmi.SetRows("Win32_PerfFormattedData_PerfProc_Process", rows);
  sysinfo::common::ScopedPlatform platform(&wmi, &calls);
  for (auto _ : state) {
    wmi.ClearLog();
    auto r = sysinfo::process::PerfProcessStats();
    if (r.err || r.rows.size() != 2000) state.SkipWithError("unexpected result");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_LoadProcessRows)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace perfplugin

BENCHMARK_MAIN();
