// The storage collector: physical disks with their partitions.
//
// GetStorage runs four queries in this order: the logical-disk counters, the
// physical-disk counters, the logical-disk sizes (fixed disks only) and the
// disk drives. The first that fails ends the call with "ErrStorage" around
// its error; the later queries are not run. Otherwise every record of the
// answer carries the one stamp taken after the last query.
//
// A physical-disk instance name is "_Total" or blank-separated tokens: the
// disk number, then the drive names of its partitions ("0 C: D:"). Disks
// keep the query's row order, partitions the order of their tokens.
//
// Not thread-safe; built per request.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "model/layers.h"
#include "pluginlib/logging/logging.h"
#include "pluginlib/record/time.h"
#include "resourceModel/performance/performance.h"
#include "sysinfo/disk/disk.h"

namespace perfplugin::dal::win {

class StorageDal final : public model::PerformanceStorageDal {
 public:
  explicit StorageDal(std::shared_ptr<logging::Logger> logger) : Logger(std::move(logger)) {}

  // The storage answer, or "ErrStorage" around the first failed query.
  Result<model::Ref<performance::PerformanceStorages>> GetStorage() override;

  // Builds the answer from the four row lists; cannot fail. A disk number
  // that does not parse is logged at WARN ("Unexpected error in parsing disk
  // index: %v") and that disk left out.
  model::Ref<performance::PerformanceStorages> process(
      const std::vector<sysinfo::disk::Win32_PerfFormattedData_PerfDisk_PhysicalDisk>& physical,
      const std::vector<sysinfo::disk::Win32_PerfFormattedData_PerfDisk_LogicalDisk>& logical,
      const std::vector<sysinfo::disk::Win32_LogicalDisk>& sizes,
      const std::vector<sysinfo::disk::Win32_DiskDrive>& drives, record::Time stamp);

  // Every logical row but "_Total" and the "HarddiskVolume" volumes, as
  // partitions numbered 0, 1, 2 ...; absent when none.
  std::optional<std::vector<performance::PerformanceStoragePartition>> getPartitions(
      const std::vector<sysinfo::disk::Win32_PerfFormattedData_PerfDisk_LogicalDisk>& logical,
      const std::vector<sysinfo::disk::Win32_LogicalDisk>& sizes, record::Time stamp);

  std::shared_ptr<logging::Logger> Logger;
};

// diskMetric()
//
// A disk's metric: its counters, and as total space the Size of the first
// drive whose Index equals `index` as a number (0 when none does).
performance::PerformanceStorageMetric diskMetric(
    const sysinfo::disk::Win32_PerfFormattedData_PerfDisk_PhysicalDisk& row, std::int32_t index,
    const std::vector<sysinfo::disk::Win32_DiskDrive>& drives);

// partitionMetric()
//
// A partition's metric: its counters, and the space of the first size row
// named exactly as the partition (all 0 when none is). Used space is total
// minus free modulo 2^64, stored bit for bit (negative when free > total).
performance::PerformanceStorageMetric partitionMetric(
    const sysinfo::disk::Win32_PerfFormattedData_PerfDisk_LogicalDisk& row,
    const std::vector<sysinfo::disk::Win32_LogicalDisk>& sizes);

}  // namespace perfplugin::dal::win
