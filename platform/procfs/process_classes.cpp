// The process classes.
#include "platform/procfs/process_classes.h"

#include <unistd.h>

#include "platform/procfs/wmi_class.h"

namespace perfplugin::platform::procfs {
namespace {

// Builds the class's rows from the window's second process pass. Each process gets its statm and
// descriptor count read here, then the samples and the first pass go to BuildProcessRows, and each
// ProcessRow is copied into a Row under the property names ProcessClasses declares. An error from
// the process passes or from the /proc/stat pair is returned unchanged.
Result<std::vector<Row>> ProcessRows(Context& ctx) {
  Result<const ProcessSample*> passes = ctx.Processes();
  if (!passes.ok()) return passes.error();
  // The /proc/stat texts of the window's two readings and the time between them, used for the Idle
  // row.
  Result<Pair> stat = ctx.Window().Of(&Reading::stat);
  if (!stat.ok()) return stat.error();
  const std::unique_ptr<FileDir> proc = ctx.files().OpenDir("/proc");
  process::ProcReader reader(*proc);
  std::vector<process::ProcessSample> samples;
  samples.reserve((*passes)->after.size());
  for (const process::ProcessSample& read : (*passes)->after) {
    process::ProcessSample p = read;
    const auto pid = static_cast<std::uint32_t>(p.stat.pid);
    // Any statm failure other than ProcessGone fails the whole query, naming the path
    // "<pid>/statm" relative to the /proc directory.
    if (Failure f = reader.ReadStatm(pid, &p.statm)) {
      if (ProcessGone(f.err)) continue;  // ended since the pass, or denies access
      char path[kPidPathSize];
      return proc->ErrorOf(std::string_view(path, PidPath(pid, "statm", path)), f);
    }
    if (Failure f = reader.CountHandles(pid, &p.handles)) {
      if (!ProcessGone(f.err)) {
        char path[kPidPathSize];
        return proc->ErrorOf(std::string_view(path, PidPath(pid, "fd", path)), f);
      }
      p.handles = 0;  // unreadable: the figure stays 0
    }
    samples.push_back(std::move(p));
  }
  process::RowInputs in;
  long hz = ::sysconf(_SC_CLK_TCK);
  long page = ::sysconf(_SC_PAGESIZE);
  // sysconf returns -1 when it cannot tell, so the rates then fall back to 100 ticks a second and
  // 4096-byte pages.
  in.ticks_per_sec = hz > 0 ? static_cast<std::uint64_t>(hz) : 100;
  in.page_size = page > 0 ? static_cast<std::uint64_t>(page) : 4096;
  std::optional<std::uint64_t> idle0 = process::CpuIdleTicks(stat->before);
  std::optional<std::uint64_t> idle1 = process::CpuIdleTicks(stat->after);
  // Left at 0 when either text lacks a "cpu " line or the counter did not grow; for example,
  // idle+iowait of 1050 and then 1160 gives 110.
  if (idle0 && idle1 && *idle1 > *idle0) in.idle_ticks = *idle1 - *idle0;
  in.idle_elapsed_ns = stat->elapsed_ns;
  in.pass_start_ns = (*passes)->before_start_ns;

  std::vector<process::ProcessRow> rows = process::BuildProcessRows(samples, (*passes)->before, in);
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

// The property names and their order must match the Set calls in ProcessRows, and each CIM type
// matches the width of the ProcessRow field it comes from.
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
                          ProcessRows,
                          /*reads_processes=*/true});
  return list;
}

}  // namespace perfplugin::platform::procfs
