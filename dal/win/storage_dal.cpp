/*
 * Turns four lists of WMI rows into one storage answer: a top record holding one record per
 * physical disk, each with the partitions named in its instance name. GetStorage runs the queries
 * and passes their rows and a single time stamp to process. process splits each disk's instance
 * name with Tokens, parses the first token as the disk number and matches the other tokens to
 * logical-disk rows. Counters fills the rate fields that disks and partitions share; diskMetric
 * adds the drive size and partitionMetric the space from the size rows. A list that would have no
 * element is left absent rather than empty.
 */
#include "dal/win/storage_dal.h"

#include <string_view>

#include "pluginlib/exception/exception.h"
#include "pluginlib/record/clock.h"
#include "pluginlib/textutil/decimal.h"

namespace perfplugin::dal::win {
namespace {

using sysinfo::disk::Win32_DiskDrive;
using sysinfo::disk::Win32_LogicalDisk;
using sysinfo::disk::Win32_PerfFormattedData_PerfDisk_LogicalDisk;
using sysinfo::disk::Win32_PerfFormattedData_PerfDisk_PhysicalDisk;

// Written as CreatedBy on the top record, on every disk and on every partition.
constexpr std::string_view kCreatedBy = "/agent/plugin/performance";

// The counter part of a metric, common to disks and partitions.
template <typename Row>
performance::PerformanceStorageMetric Counters(const Row& row) {
  performance::PerformanceStorageMetric m;
  // Row is either counter row type; the two percentages become doubles, so a PercentIdleTime of
  // 2^64 - 1 rounds to 2^64, while the queue lengths are copied unchanged.
  m.IdleTime = static_cast<double>(row.PercentIdleTime);
  m.AvgDiskWriteQueueLength = row.AvgDiskWriteQueueLength;
  // Milliseconds in 32 bits, wrapping as the counter type does.
  m.AvgDiskSecPerWrite = static_cast<std::uint32_t>(row.AvgDiskSecPerWrite * 1000u);
  m.AvgDiskReadQueueLength = row.AvgDiskReadQueueLength;
  // The same wrap as for writes: 4294968 seconds times 1000 is 4294968000, which in 32 bits leaves
  // 704.
  m.AvgDiskSecPerRead = static_cast<std::uint32_t>(row.AvgDiskSecPerRead * 1000u);
  m.DiskTimeTotal = static_cast<double>(row.PercentDiskTime);
  return m;
}

// Wraps one logical counter row as partition number index of its disk; Mounted is always false,
// and the space comes from partitionMetric's lookup in sizes by name.
performance::PerformanceStoragePartition Partition(
    const Win32_PerfFormattedData_PerfDisk_LogicalDisk& row,
    const std::vector<Win32_LogicalDisk>& sizes, std::int32_t index, record::Time stamp) {
  performance::PerformanceStoragePartition p;
  p.CreateTimeUTC = stamp;
  p.CreatedBy = kCreatedBy;
  p.Index = index;
  p.Name = row.Name;
  p.Type = "performanceStoragePartition";
  p.Mounted = false;
  p.Metric = partitionMetric(row, sizes);
  return p;
}

// The instance name split at every single blank: "0  C:" gives "0", "", "C:".
std::vector<std::string_view> Tokens(std::string_view name) {
  std::vector<std::string_view> out;
  for (;;) {
    std::size_t blank = name.find(' ');
    out.push_back(name.substr(0, blank));
    // A name with no blank yields just itself and a trailing blank yields a final empty token, so
    // the result always holds at least one element.
    if (blank == std::string_view::npos) return out;
    name.remove_prefix(blank + 1);
  }
}

}  // namespace

Result<model::Ref<performance::PerformanceStorages>> StorageDal::GetStorage() {
  auto logical = sysinfo::disk::LogicalPartitionsStats();
  if (logical.err) return exception::New("ErrStorage", logical.err);
  auto physical = sysinfo::disk::PhysicalDisksStats();
  if (physical.err) return exception::New("ErrStorage", physical.err);
  auto sizes = sysinfo::disk::LogicalDiskSize();
  if (sizes.err) return exception::New("ErrStorage", sizes.err);
  auto drives = sysinfo::disk::Info();
  if (drives.err) return exception::New("ErrStorage", drives.err);
  // Read only after all four queries succeed, so a failed call reads no time and every record of a
  // successful answer shares this one value.
  const record::Time stamp = record::NowUtc();
  return process(physical.rows, logical.rows, sizes.rows, drives.rows, stamp);
}

model::Ref<performance::PerformanceStorages> StorageDal::process(
    const std::vector<Win32_PerfFormattedData_PerfDisk_PhysicalDisk>& physical,
    const std::vector<Win32_PerfFormattedData_PerfDisk_LogicalDisk>& logical,
    const std::vector<Win32_LogicalDisk>& sizes, const std::vector<Win32_DiskDrive>& drives,
    record::Time stamp) {
  // Stays absent until the first disk is added, so rows that are only _Total, or no rows, give a
  // null Storages.
  std::optional<std::vector<performance::PerformanceStorage>> storages;
  for (const auto& row : physical) {
    if (row.Name == "_Total") continue;
    std::vector<std::string_view> tokens = Tokens(row.Name);
    // An empty name or a leading blank gives an empty first token, which fails to parse, so that
    // disk is logged and skipped.
    Result<std::int32_t> index = textutil::ParseInt32(tokens[0]);
    if (!index.ok()) {
      Logger->Logf(logging::kWarn, "Unexpected error in parsing disk index: %v", index.error());
      continue;
    }
    performance::PerformanceStorage disk;
    disk.CreateTimeUTC = stamp;
    disk.CreatedBy = kCreatedBy;
    disk.Index = *index;
    disk.Name = row.Name;
    disk.Type = "performanceStorage";
    disk.Metric = diskMetric(row, *index, drives);

    std::optional<std::vector<performance::PerformanceStoragePartition>> partitions;
    // Numbers count only the tokens that found a logical row, so "0 E: C:" with no E: row gives C:
    // the number 0.
    std::int32_t p = 0;
    for (std::size_t t = 1; t < tokens.size(); ++t) {
      // An empty token (from two blanks in a row) names no drive.
      if (tokens[t].empty()) continue;
      for (const auto& l : logical) {
        // Only the first logical row with exactly this name is used; a repeated token, as in "1 C:
        // C:", adds C: twice, as numbers 0 and 1.
        if (l.Name == "_Total" || l.Name != tokens[t]) continue;
        if (!partitions) partitions.emplace();
        partitions->push_back(Partition(l, sizes, p, stamp));
        ++p;
        break;
      }
    }
    // A machine with one disk: its drive names may be missing from the
    // instance name, so every logical drive is taken as its partition.
    if (!partitions && physical.size() == 2) partitions = getPartitions(logical, sizes, stamp);
    // The size check counts every physical row, _Total included: with rows "0" and "1" and no
    // _Total, both disks get the same fallback list.
    disk.Partitions = std::move(partitions);
    if (!storages) storages.emplace();
    storages->push_back(std::move(disk));
  }
  auto top = std::make_shared<performance::PerformanceStorages>();
  top->CreateTimeUTC = stamp;
  top->CreatedBy = kCreatedBy;
  top->Name = "storage";
  top->Type = "performanceStorages";
  top->Storages = std::move(storages);
  return top;
}

std::optional<std::vector<performance::PerformanceStoragePartition>> StorageDal::getPartitions(
    const std::vector<Win32_PerfFormattedData_PerfDisk_LogicalDisk>& logical,
    const std::vector<Win32_LogicalDisk>& sizes, record::Time stamp) {
  std::optional<std::vector<performance::PerformanceStoragePartition>> out;
  std::int32_t p = 0;
  for (const auto& l : logical) {
    // Names containing HarddiskVolume anywhere are skipped; when nothing else remains the result
    // stays absent.
    if (l.Name == "_Total" || l.Name.find("HarddiskVolume") != std::string::npos) continue;
    if (!out) out.emplace();
    out->push_back(Partition(l, sizes, p++, stamp));
  }
  return out;
}

performance::PerformanceStorageMetric diskMetric(
    const Win32_PerfFormattedData_PerfDisk_PhysicalDisk& row, std::int32_t index,
    const std::vector<Win32_DiskDrive>& drives) {
  // Stays 0 when no drive has this index.
  std::uint64_t size = 0;
  for (const auto& d : drives) {
    // As numbers: a negative disk number matches no drive.
    if (static_cast<std::int64_t>(d.Index) == static_cast<std::int64_t>(index)) {
      size = d.Size;
      break;
    }
  }
  performance::PerformanceStorageMetric m = Counters(row);
  // Stored bit for bit: a Size of 2^64 - 1 becomes -1.
  m.TotalSpaceBytes = static_cast<std::int64_t>(size);
  return m;
}

performance::PerformanceStorageMetric partitionMetric(
    const Win32_PerfFormattedData_PerfDisk_LogicalDisk& row,
    const std::vector<Win32_LogicalDisk>& sizes) {
  std::uint64_t total = 0;
  std::uint64_t free = 0;
  for (const auto& s : sizes) {
    if (s.Name == row.Name) {
      total = s.Size;
      free = s.FreeSpace;
      break;
    }
  }
  performance::PerformanceStorageMetric m = Counters(row);
  m.FreeSpaceBytes = static_cast<std::int64_t>(free);
  // Unsigned subtraction wraps: a total of 100 and free of 300 give 2^64 - 200, which is stored as
  // -200.
  m.UsedSpaceBytes = static_cast<std::int64_t>(total - free);
  m.TotalSpaceBytes = static_cast<std::int64_t>(total);
  return m;
}

}  // namespace perfplugin::dal::win
