// Pure parsers and formulas of the memory classes and the memory status:
// /proc/meminfo and /proc/vmstat text in, WMI figures out.
//
// The parsers never fail: a line that does not read as "Key: number" (or
// "key number" for vmstat) is passed over, and a figure whose line is absent
// reads 0, so a machine without swap (no SwapTotal line) has zero swap.
#pragma once

#include <cstdint>
#include <string_view>

#include "sysinfo/common/seam.h"
#include "sysinfo/mem/mem.h"

namespace perfplugin::platform::procfs {

// Meminfo
//
// The /proc/meminfo figures the memory classes use, in kilobytes.
struct Meminfo {
  std::uint64_t MemTotal = 0;
  std::uint64_t MemAvailable = 0;
  std::uint64_t SwapTotal = 0;
  std::uint64_t SwapFree = 0;
  std::uint64_t CommitLimit = 0;
  std::uint64_t Committed_AS = 0;
  std::uint64_t SUnreclaim = 0;
};

Meminfo ParseMeminfo(std::string_view text);

// Vmstat
//
// The /proc/vmstat event counters the paging rates use.
struct Vmstat {
  std::uint64_t pgmajfault = 0;
  std::uint64_t pswpout = 0;
};

Vmstat ParseVmstat(std::string_view text);

// KilobytesToBytes()
//
// × 1024, saturating at the largest 64-bit value instead of wrapping.
std::uint64_t KilobytesToBytes(std::uint64_t kb);

// MemoryStatusOf()
//
// The memory-status figures: total and available physical memory in bytes,
// and the load 100 × (1 − available/total), rounded (0 without a total,
// clamped to 0..100).
sysinfo::common::MemoryStatus MemoryStatusOf(const Meminfo& m);

// OperatingSystemOf()
//
// Win32_OperatingSystem in kilobytes: RAM plus swap, total and free.
sysinfo::mem::Win32_OperatingSystem OperatingSystemOf(const Meminfo& m);

// MemoryCountersOf()
//
// Win32_PerfFormattedData_PerfOS_Memory from one meminfo reading and two
// vmstat readings `elapsed_ns` apart. PercentCommittedBytesInUse is clamped to
// 100 (an overcommitted machine passes its commit limit); without a commit
// limit it is 0.
sysinfo::mem::Win32_PerfFormattedData_PerfOS_Memory MemoryCountersOf(const Meminfo& m,
                                                                      const Vmstat& before,
                                                                      const Vmstat& after,
                                                                      std::int64_t elapsed_ns);

}  // namespace perfplugin::platform::procfs
