// Memory records of the system-information layer: the memory counters, the
// virtual-memory figures and the joined memory status.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <tuple>

#include "pluginlib/exception/error.h"
#include "pluginlib/record/record.h"
#include "sysinfo/common/wmi.h"

namespace perfplugin::sysinfo::mem {

struct Win32_PerfFormattedData_PerfOS_Memory {
  std::uint64_t AvailableBytes = 0;
  std::uint64_t CommittedBytes = 0;
  std::uint32_t PercentCommittedBytesInUse = 0;
  std::uint32_t FreeSystemPageTableEntries = 0;
  std::uint32_t PagesPerSec = 0;
  std::uint64_t PoolNonpagedBytes = 0;
  std::uint32_t PagesOutputPerSec = 0;

  static constexpr std::string_view kClassName = "Win32_PerfFormattedData_PerfOS_Memory";
  static constexpr auto Fields() {
    using R = Win32_PerfFormattedData_PerfOS_Memory;
    return std::make_tuple(record::Field("AvailableBytes", &R::AvailableBytes),
                           record::Field("CommittedBytes", &R::CommittedBytes),
                           record::Field("PercentCommittedBytesInUse", &R::PercentCommittedBytesInUse),
                           record::Field("FreeSystemPageTableEntries", &R::FreeSystemPageTableEntries),
                           record::Field("PagesPerSec", &R::PagesPerSec),
                           record::Field("PoolNonpagedBytes", &R::PoolNonpagedBytes),
                           record::Field("PagesOutputPerSec", &R::PagesOutputPerSec));
  }
};

// Kilobytes.
struct Win32_OperatingSystem {
  std::uint64_t TotalVirtualMemorySize = 0;
  std::uint64_t FreeVirtualMemory = 0;

  static constexpr std::string_view kClassName = "Win32_OperatingSystem";
  static constexpr auto Fields() {
    using R = Win32_OperatingSystem;
    return std::make_tuple(record::Field("TotalVirtualMemorySize", &R::TotalVirtualMemorySize),
                           record::Field("FreeVirtualMemory", &R::FreeVirtualMemory));
  }
};

// PerfInfo()
//
// The rows of Win32_PerfFormattedData_PerfOS_Memory with the operation's error.
common::QueryResult<Win32_PerfFormattedData_PerfOS_Memory> PerfInfo();

// VirtualMemoryStat
//
// The memory status, in bytes. The fields between UsedPercent and
// TotalVirtual are never set.
struct VirtualMemoryStat {
  std::uint64_t Total = 0;
  std::uint64_t Available = 0;
  std::uint64_t Used = 0;
  double UsedPercent = 0;
  std::uint64_t Free = 0, Active = 0, Inactive = 0, Wired = 0, Buffers = 0, Cached = 0,
                Writeback = 0, Dirty = 0, WritebackTmp = 0, Shared = 0, Slab = 0,
                PageTables = 0, SwapCached = 0;
  std::uint64_t TotalVirtual = 0;
  std::uint64_t AvailableVirtual = 0;
  std::uint64_t UsedVirtual = 0;
};

// VirtualMemoryResult
//
// Three outcomes: `stat` set and no `err`; no `stat` and `err` (the memory
// status call failed); `stat` with its physical figures only and `err` (the
// virtual-memory query failed or had no row).
struct VirtualMemoryResult {
  std::unique_ptr<VirtualMemoryStat> stat;
  Error err;
};

// VirtualMemory()
//
// The physical figures of the memory-status call joined with the first row
// of Win32_OperatingSystem (kilobytes × 1024, unsigned 64-bit, wrapping).
VirtualMemoryResult VirtualMemory();

}  // namespace perfplugin::sysinfo::mem
