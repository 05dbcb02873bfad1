// Pure parsers and formulas of the processor classes: /proc/stat,
// /proc/interrupts and the CPU lists and files of /sys in, WMI rows out.
//
// Row layout of Win32_PerfFormattedData_Counters_ProcessorInformation:
// "_Total" (the "cpu" line of /proc/stat), then "N,_Total" for each physical
// package N in ascending order (the sum of its CPUs), then "N,M" for each
// online CPU M of package N in CPU order. Offline CPUs have no row.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "sysinfo/cpu/cpu.h"

namespace perfplugin::platform::procfs {

// CpuTimes
//
// The time columns of one "cpu" line of /proc/stat, in clock ticks. The
// guest columns are left out: the kernel already counts them in user.
struct CpuTimes {
  std::uint64_t user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0,
                steal = 0;
};

// StatText
//
// The /proc/stat figures the processor classes use.
struct StatText {
  CpuTimes total;                   // the "cpu" line
  std::map<int, CpuTimes> cpus;     // the "cpuN" lines (online CPUs only)
  std::uint64_t intr_total = 0;     // first number of the "intr" line
  std::uint64_t procs_running = 0;  // runnable tasks now
};

// ParseStat()
//
// Lines that do not read as expected are passed over; missing columns of a
// "cpu" line read 0.
StatText ParseStat(std::string_view text);

// ParseInterrupts()
//
// /proc/interrupts summed per CPU: CPU number -> interrupts since boot. The
// header line names the columns ("CPU0 CPU1 ..."); only lines with a number
// in every column count (the one-number "ERR:" and "MIS:" lines do not).
std::map<int, std::uint64_t> ParseInterrupts(std::string_view text);

// ParseCpuList()
//
// A kernel CPU list such as "0-3,5\n" as ascending CPU numbers; nullopt for
// text that is not such a list or names more than 8192 CPUs. An empty list
// ("\n") is empty.
std::optional<std::vector<int>> ParseCpuList(std::string_view text);

// ParsePackageId()
//
// topology/physical_package_id; an unknown package (-1, "" for a file
// that does not exist, text that is no number) counts as package 0.
int ParsePackageId(std::string_view text);

// ParseFrequencyMhz()
//
// cpufreq/scaling_cur_freq (kHz) as MHz; 0 for text that is not a number
// ("" for a file that does not exist).
std::uint32_t ParseFrequencyMhz(std::string_view text);

// CpuSample
//
// One reading of the rate sources.
struct CpuSample {
  StatText stat;
  std::map<int, std::uint64_t> interrupts;
};

// CpuTopology
//
// The online CPUs in ascending order, each CPU's package and its frequency
// in MHz (absent: 0).
struct CpuTopology {
  std::vector<int> online;
  std::map<int, int> package;
  std::map<int, std::uint32_t> mhz;
};

// ProcessorRows()
//
// The rows of Win32_PerfFormattedData_Counters_ProcessorInformation from two
// readings: /proc/stat's `stat_ns` apart, /proc/interrupts' `interrupts_ns`
// apart (each source over its own interval). An online CPU without a line
// in `after` has no
// row; one without a line in `before` counts from `after` (all zero).
// Percentages are truncated and clamped to 0..100, rates truncated; a
// counter that went backwards counts 0; with no ticks between the readings
// every percentage is 0.
std::vector<sysinfo::cpu::Win32_PerfFormattedData_Counters_ProcessorInformation> ProcessorRows(
    const CpuSample& before, const CpuSample& after, std::int64_t stat_ns,
    std::int64_t interrupts_ns, const CpuTopology& topo);

// SystemRowOf()
//
// Win32_PerfFormattedData_PerfOS_System: the number of processes, and the
// runnable tasks beyond one per online CPU (never below 0).
sysinfo::cpu::Win32_PerfFormattedData_PerfOS_System SystemRowOf(std::uint64_t processes,
                                                                const StatText& now,
                                                                std::size_t online_cpus);

}  // namespace perfplugin::platform::procfs
