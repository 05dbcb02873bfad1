// The processor classes.
#include <string>

#include "platform/procfs/file_dir.h"
#include "platform/procfs/processor_parse.h"
#include "platform/procfs/wmi_class.h"
#include "pluginlib/textutil/decimal.h"

namespace perfplugin::platform::procfs {
namespace {

// The online CPUs that /proc/stat knows: the kernel's online list, else
// (no such file, or text that is no CPU list) every "cpuN" line. A list
// that cannot be read for another reason fails.
Result<std::vector<int>> OnlineCpus(const Files& files, const StatText& stat) {
  Result<std::string> list = files.Read("/sys/devices/system/cpu/online");
  if (!list.ok() && !Absent(ErrnoOf(list.error()))) return list.error();
  std::optional<std::vector<int>> parsed =
      list.ok() ? ParseCpuList(*list) : std::optional<std::vector<int>>();
  std::vector<int> online;
  if (parsed) {
    for (int cpu : *parsed)
      if (stat.cpus.contains(cpu)) online.push_back(cpu);
  } else {
    for (const auto& [cpu, times] : stat.cpus) online.push_back(cpu);
  }
  return online;
}

// Each online CPU's package and frequency. A file that does not exist is
// an absent figure (no cpufreq on a virtual machine: 0 MHz; no topology:
// package 0); any other failure fails, so that no CPU lands under the
// wrong package.
Result<CpuTopology> ReadTopology(const Files& files, const StatText& stat) {
  CpuTopology topo;
  Result<std::vector<int>> online = OnlineCpus(files, stat);
  if (!online.ok()) return online.error();
  topo.online = std::move(online).value();
  // Two small files per CPU: below one descriptor of the CPU directory.
  const std::unique_ptr<FileDir> dir = files.OpenDir("/sys/devices/system/cpu");
  std::string text;
  auto read = [&](int cpu, std::string_view leaf) -> Error {
    const std::string rel = "cpu" + std::to_string(cpu) + "/" + std::string(leaf);
    if (Failure f = dir->Read(rel, &text)) {
      if (!Absent(f.err)) return dir->ErrorOf(rel, f);
      text.clear();
    }
    return nullptr;
  };
  for (int cpu : topo.online) {
    if (Error err = read(cpu, "topology/physical_package_id")) return err;
    topo.package[cpu] = ParsePackageId(text);
    if (Error err = read(cpu, "cpufreq/scaling_cur_freq")) return err;
    topo.mhz[cpu] = ParseFrequencyMhz(text);
  }
  return topo;
}

Result<std::vector<Row>> ProcessorInformationRows(Context& ctx) {
  const Sample& window = ctx.Window();
  Result<Pair> stat = window.Of(&Reading::stat);
  if (!stat.ok()) return stat.error();
  Result<Pair> interrupts = window.Of(&Reading::interrupts);
  if (!interrupts.ok()) return interrupts.error();
  CpuSample before{ParseStat(stat->before), ParseInterrupts(interrupts->before)};
  CpuSample after{ParseStat(stat->after), ParseInterrupts(interrupts->after)};
  Result<CpuTopology> topo = ReadTopology(ctx.files(), after.stat);
  if (!topo.ok()) return topo.error();
  std::vector<Row> rows;
  for (const auto& r :
       ProcessorRows(before, after, stat->elapsed_ns, interrupts->elapsed_ns, *topo)) {
    Row row;
    row.Set("Name", r.Name)
        .Set("PercentDPCTime", r.PercentDPCTime)
        .Set("PercentIdleTime", r.PercentIdleTime)
        .Set("PercentUserTime", r.PercentUserTime)
        .Set("PercentProcessorTime", r.PercentProcessorTime)
        .Set("PercentInterruptTime", r.PercentInterruptTime)
        .Set("PercentPriorityTime", r.PercentPriorityTime)
        .Set("PercentPrivilegedTime", r.PercentPrivilegedTime)
        .Set("InterruptsPerSec", r.InterruptsPerSec)
        .Set("ProcessorFrequency", r.ProcessorFrequency)
        .Set("DPCRate", r.DPCRate);
    rows.push_back(std::move(row));
  }
  return rows;
}

// Win32_PerfFormattedData_PerfOS_System: figures of this moment; no window.
Result<std::vector<Row>> SystemRows(Context& ctx) {
  Result<std::string> stat_text = ctx.files().Read("/proc/stat");
  if (!stat_text.ok()) return stat_text.error();
  const StatText stat = ParseStat(*stat_text);
  // Counted from the directory's entries, without a list of their names.
  Result<std::uint64_t> processes = ctx.files().OpenDir("/proc")->CountNumeric();
  if (!processes.ok()) return processes.error();
  Result<std::vector<int>> online = OnlineCpus(ctx.files(), stat);
  if (!online.ok()) return online.error();
  const sysinfo::cpu::Win32_PerfFormattedData_PerfOS_System r =
      SystemRowOf(*processes, stat, online->size());
  Row row;
  row.Set("Name", "")
      .Set("Processes", r.Processes)
      .Set("ProcessorQueueLength", r.ProcessorQueueLength);
  return std::vector<Row>{std::move(row)};
}

}  // namespace

ClassList ProcessorClasses() {
  ClassList list;
  list.push_back(ClassDef{"Win32_PerfFormattedData_Counters_ProcessorInformation",
                          {{"Name", CimType::kString},
                           {"PercentDPCTime", CimType::kUint64},
                           {"PercentIdleTime", CimType::kUint64},
                           {"PercentUserTime", CimType::kUint64},
                           {"PercentProcessorTime", CimType::kUint64},
                           {"PercentInterruptTime", CimType::kUint64},
                           {"PercentPriorityTime", CimType::kUint64},
                           {"PercentPrivilegedTime", CimType::kUint64},
                           {"InterruptsPerSec", CimType::kUint32},
                           {"ProcessorFrequency", CimType::kUint32},
                           {"DPCRate", CimType::kUint32}},
                          ProcessorInformationRows});
  list.push_back(ClassDef{"Win32_PerfFormattedData_PerfOS_System",
                          {{"Name", CimType::kString},
                           {"Processes", CimType::kUint32},
                           {"ProcessorQueueLength", CimType::kUint32}},
                          SystemRows});
  return list;
}

}  // namespace perfplugin::platform::procfs
