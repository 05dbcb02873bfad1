// The process classes.
#include "platform/procfs/process_classes.h"

#include <unistd.h>

#include "platform/procfs/wmi_class.h"

namespace perfplugin::platform::procfs {
namespace {

Result<std::vector<Row>> ProcessRows(Context& ctx) {
  const Sample& s = ctx.Window();
  std::vector<process::CpuBaseline> baseline;
  baseline.reserve(s.before.process_stat.size());
  for (const auto& [pid, text] : s.before.process_stat) {
    if (std::optional<process::ProcStat> st = process::ParseStat(text))
      baseline.push_back({static_cast<std::int32_t>(pid), st->starttime, st->utime + st->stime});
  }
  process::ProcReader reader(ctx.files().Rooted("/proc"));
  std::vector<process::ProcessSample> samples;
  samples.reserve(s.after.process_stat.size());
  for (const auto& [pid, text] : s.after.process_stat) {
    std::optional<process::ProcStat> st = process::ParseStat(text);
    if (!st) continue;
    const auto id = static_cast<std::int32_t>(pid);
    std::optional<process::ProcStatm> statm = reader.ReadStatm(id);
    if (!statm) continue;  // gone since the reading
    process::ProcessSample p;
    p.stat = std::move(*st);
    p.stat.pid = id;
    p.statm = *statm;
    p.handles = reader.CountHandles(id);
    samples.push_back(std::move(p));
  }
  process::RowInputs in;
  in.elapsed_ns = s.after.monotonic_ns - s.before.monotonic_ns;
  long hz = ::sysconf(_SC_CLK_TCK);
  long page = ::sysconf(_SC_PAGESIZE);
  in.ticks_per_sec = hz > 0 ? static_cast<std::uint64_t>(hz) : 100;
  in.page_size = page > 0 ? static_cast<std::uint64_t>(page) : 4096;
  std::optional<std::uint64_t> idle0 = process::CpuIdleTicks(s.before.stat);
  std::optional<std::uint64_t> idle1 = process::CpuIdleTicks(s.after.stat);
  if (idle0 && idle1 && *idle1 > *idle0) in.idle_ticks = *idle1 - *idle0;

  std::vector<process::ProcessRow> rows = process::BuildProcessRows(samples, baseline, in);
  std::vector<Row> out(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    process::ProcessRow& r = rows[i];
    out[i].Set("Name", std::move(r.Name))
        .Set("IDProcess", r.IDProcess)
        .Set("HandleCount", r.HandleCount)
        .Set("PercentProcessorTime", r.PercentProcessorTime)
        .Set("PrivateBytes", r.PrivateBytes)
        .Set("ThreadCount", r.ThreadCount)
        .Set("VirtualBytes", r.VirtualBytes)
        .Set("WorkingSet", r.WorkingSet)
        .Set("WorkingSetPrivate", r.WorkingSetPrivate);
  }
  return out;
}

}  // namespace

ClassList ProcessClasses() {
  ClassList list;
  list.push_back(ClassDef{"Win32_PerfFormattedData_PerfProc_Process",
                          {{"Name", CimType::kString},
                           {"IDProcess", CimType::kUint32},
                           {"HandleCount", CimType::kUint32},
                           {"PercentProcessorTime", CimType::kUint64},
                           {"PrivateBytes", CimType::kUint64},
                           {"ThreadCount", CimType::kUint32},
                           {"VirtualBytes", CimType::kUint64},
                           {"WorkingSet", CimType::kUint64},
                           {"WorkingSetPrivate", CimType::kUint64}},
                          ProcessRows});
  return list;
}

}  // namespace perfplugin::platform::procfs
