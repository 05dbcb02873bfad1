// Storage records of the system-information layer and their queries.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "pluginlib/record/record.h"
#include "sysinfo/common/wmi.h"

namespace perfplugin::sysinfo::disk {

// DiskCounters
//
// The 22 counters that the physical-disk and logical-disk classes share, in
// their declaration order. Not a class of its own.
struct DiskCounters {
  // The 22 members are in alphabetical order, Name included, and Fields() follows the same order;
  // each stays 0 or empty until a loaded row sets it.
  std::uint64_t AvgDiskBytesPerRead = 0;
  std::uint64_t AvgDiskBytesPerTransfer = 0;
  std::uint64_t AvgDiskBytesPerWrite = 0;
  std::uint64_t AvgDiskQueueLength = 0;
  std::uint64_t AvgDiskReadQueueLength = 0;
  // The seconds-per-operation counters are 32-bit while the byte and percentage counters are
  // 64-bit; the loader converts each property into the width chosen here.
  std::uint32_t AvgDiskSecPerRead = 0;
  std::uint32_t AvgDiskSecPerTransfer = 0;
  std::uint32_t AvgDiskSecPerWrite = 0;
  std::uint64_t AvgDiskWriteQueueLength = 0;
  std::uint32_t CurrentDiskQueueLength = 0;
  std::uint64_t DiskBytesPerSec = 0;
  std::uint64_t DiskReadBytesPerSec = 0;
  std::uint32_t DiskReadsPerSec = 0;
  std::uint32_t DiskTransfersPerSec = 0;
  std::uint64_t DiskWriteBytesPerSec = 0;
  std::uint32_t DiskWritesPerSec = 0;
  // Sits 17th in the shared list, so in both disk queries it is selected among the counters rather
  // than first.
  std::string Name;
  std::uint64_t PercentDiskReadTime = 0;
  std::uint64_t PercentDiskTime = 0;
  std::uint64_t PercentDiskWriteTime = 0;
  std::uint64_t PercentIdleTime = 0;
  std::uint32_t SplitIOPerSec = 0;

  // These member pointers name DiskCounters members, and the derived records reuse them; reading
  // through a base-class member pointer is valid on a derived object.
  static constexpr auto Fields() {
    using R = DiskCounters;
    return std::make_tuple(record::Field("AvgDiskBytesPerRead", &R::AvgDiskBytesPerRead),
                           record::Field("AvgDiskBytesPerTransfer", &R::AvgDiskBytesPerTransfer),
                           record::Field("AvgDiskBytesPerWrite", &R::AvgDiskBytesPerWrite),
                           record::Field("AvgDiskQueueLength", &R::AvgDiskQueueLength),
                           record::Field("AvgDiskReadQueueLength", &R::AvgDiskReadQueueLength),
                           record::Field("AvgDiskSecPerRead", &R::AvgDiskSecPerRead),
                           record::Field("AvgDiskSecPerTransfer", &R::AvgDiskSecPerTransfer),
                           record::Field("AvgDiskSecPerWrite", &R::AvgDiskSecPerWrite),
                           record::Field("AvgDiskWriteQueueLength", &R::AvgDiskWriteQueueLength),
                           record::Field("CurrentDiskQueueLength", &R::CurrentDiskQueueLength),
                           record::Field("DiskBytesPerSec", &R::DiskBytesPerSec),
                           record::Field("DiskReadBytesPerSec", &R::DiskReadBytesPerSec),
                           record::Field("DiskReadsPerSec", &R::DiskReadsPerSec),
                           record::Field("DiskTransfersPerSec", &R::DiskTransfersPerSec),
                           record::Field("DiskWriteBytesPerSec", &R::DiskWriteBytesPerSec),
                           record::Field("DiskWritesPerSec", &R::DiskWritesPerSec),
                           record::Field("Name", &R::Name),
                           record::Field("PercentDiskReadTime", &R::PercentDiskReadTime),
                           record::Field("PercentDiskTime", &R::PercentDiskTime),
                           record::Field("PercentDiskWriteTime", &R::PercentDiskWriteTime),
                           record::Field("PercentIdleTime", &R::PercentIdleTime),
                           record::Field("SplitIOPerSec", &R::SplitIOPerSec));
  }
};

// Name: the disk number, then one blank and each of its partitions' drive
// names ("0 C: D:"), or "_Total".
struct Win32_PerfFormattedData_PerfDisk_PhysicalDisk : DiskCounters {
  static constexpr std::string_view kClassName = "Win32_PerfFormattedData_PerfDisk_PhysicalDisk";
  // Adds nothing, so its columns are exactly the 22 shared ones in the same order.
  static constexpr auto Fields() { return DiskCounters::Fields(); }
};

// Name: the partition's drive name ("C:"), or "_Total".
struct Win32_PerfFormattedData_PerfDisk_LogicalDisk : DiskCounters {
  // Only the logical-disk counters carry these two, and Fields() appends them after the shared
  // list.
  std::uint32_t FreeMegabytes = 0;
  std::uint32_t PercentFreeSpace = 0;

  static constexpr std::string_view kClassName = "Win32_PerfFormattedData_PerfDisk_LogicalDisk";
  static constexpr auto Fields() {
    using R = Win32_PerfFormattedData_PerfDisk_LogicalDisk;
    // tuple_cat keeps the shared entries first and these two last; one tuple can hold both base
    // and derived member-pointer types.
    return std::tuple_cat(DiskCounters::Fields(),
                          std::make_tuple(record::Field("FreeMegabytes", &R::FreeMegabytes),
                                          record::Field("PercentFreeSpace", &R::PercentFreeSpace)));
  }
};

// An inventory class, not a performance one; its rows come only from the conditioned query in
// LogicalDiskSize.
struct Win32_LogicalDisk {
  std::string Name;
  // Both sizes are unsigned 64-bit, and no used figure is derived from them here.
  std::uint64_t Size = 0;
  std::uint64_t FreeSpace = 0;

  static constexpr std::string_view kClassName = "Win32_LogicalDisk";
  static constexpr auto Fields() {
    using R = Win32_LogicalDisk;
    return std::make_tuple(record::Field("Name", &R::Name),
                           record::Field("Size", &R::Size),
                           record::Field("FreeSpace", &R::FreeSpace));
  }
};

// Index is the disk number that begins each physical-disk counter row's Name, which ties the two
// records together.
struct Win32_DiskDrive {
  std::string Name;
  std::string Model;
  std::uint32_t Index = 0;
  std::uint32_t Partitions = 0;
  std::uint64_t Size = 0;

  static constexpr std::string_view kClassName = "Win32_DiskDrive";
  static constexpr auto Fields() {
    using R = Win32_DiskDrive;
    return std::make_tuple(record::Field("Name", &R::Name),
                           record::Field("Model", &R::Model),
                           record::Field("Index", &R::Index),
                           record::Field("Partitions", &R::Partitions),
                           record::Field("Size", &R::Size));
  }
};

// PhysicalDisksStats(), LogicalPartitionsStats(), LogicalDiskSize(), Info()
//
// The rows of each class with the operation's error. LogicalDiskSize asks
// for fixed hard disks only ("where MediaType = 12").
common::QueryResult<Win32_PerfFormattedData_PerfDisk_PhysicalDisk> PhysicalDisksStats();
// Returns one row per partition plus "_Total", with the two free-space members after the shared
// counters.
common::QueryResult<Win32_PerfFormattedData_PerfDisk_LogicalDisk> LogicalPartitionsStats();
// Its where clause can leave out partitions that the logical-disk counter query returns, so the
// two row sets need not line up.
common::QueryResult<Win32_LogicalDisk> LogicalDiskSize();
// Returns all drives, with no condition.
common::QueryResult<Win32_DiskDrive> Info();

}  // namespace perfplugin::sysinfo::disk
