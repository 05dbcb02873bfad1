// The storage classes of the Linux backend, and the pure pieces they are
// built from.
//
// Every disk class answers from one layout (BuildStorageLayout), read once
// per run on the first storage query and shared through the run's cache, so
// the disk numbers and the filesystem names agree between the classes and
// the collector can pair a physical-disk row with its logical-disk, size and
// drive rows:
//   - a physical disk is an entry of /sys/block with a `device` link (no
//     loop, ram, zram, dm or md), numbered 0, 1, 2 ... in name order;
//   - its filesystems are the block filesystems of /proc/self/mountinfo whose
//     device is the disk itself (a filesystem made on the whole disk) or one
//     of its partitions, in mount order, each named by its mount point as
//     mountinfo writes it (octal escapes kept, so a name never holds a blank).
// A filesystem mounted at several places (bind mounts, btrfs subvolumes) is
// one filesystem: it is named by its first mount of the filesystem's root,
// or by its first mount when none mounts the root. Of two mounts on the same
// mount point, the later one hides the earlier one and alone counts.
//
// Network and pseudo filesystems have no block device of a disk and are
// never statvfs'ed.
//
// Each filesystem is statvfs'ed once per run, on the first query that needs
// its space, and the two classes that carry space read that one result.
//
// A source that cannot be read fails the queries that use it, with an error
// naming the file and the reason:
//   - the layout's sources fail every storage query of the run (each class
//     answers from the layout): /sys/block and /proc/self/mountinfo on any
//     failure but their absence (no /sys/block to open: no disks), a disk's
//     or a partition's files on any failure but ENOENT, and a directory's
//     listing that ends in an error (of /sys/block whatever the error,
//     ENOENT too);
//   - a mount point's statvfs, on any failure but ENOENT and EACCES, fails
//     only the two classes that carry space (the logical-disk counters and
//     Win32_LogicalDisk); the physical-disk counters and Win32_DiskDrive
//     still answer;
//   - /proc/diskstats, read by the run's window, fails the two counter
//     classes whatever the failure, ENOENT too.
// ENOENT is an absent figure (no `device`: no disk; no `partition`: no
// partition; no model: ""; no `removable`: fixed) or something that went
// away while the run read it: a disk (its directory gone, even midway
// through its listing) or partition then has no row, and a mount point that
// no longer exists has no logical-disk rows (as a process that ended). A
// mount point the run may not reach (statvfs EACCES) has none either, told
// in one WARN line per run, and the other filesystems are answered.
//
// The parse functions are pure and thread-safe; they skip lines they cannot
// read rather than fail, because the kernel's formats grow new columns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace perfplugin::platform::procfs::storage {

// A block device number.
struct DevNo {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  friend bool operator==(const DevNo&, const DevNo&) = default;
};

// ParseDevNo()
//
// "254:0" (the `dev` files of /sys/block and the third mountinfo column);
// nullopt for anything else.
std::optional<DevNo> ParseDevNo(std::string_view text);

// One line of /proc/self/mountinfo, the parts the backend uses.
struct MountEntry {
  DevNo dev;
  std::string root;         // as written (escapes kept)
  std::string mount_point;  // as written (escapes kept)
  std::string fstype;
  std::string source;       // the mount source ("/dev/sda2"), "" where absent
};

// ParseMountInfo()
//
// Every well-formed line of mountinfo text, in order. A line without the
// "-" separator or with a bad device number is skipped; a last line without
// a line feed counts.
std::vector<MountEntry> ParseMountInfo(std::string_view text);

// UnescapeMountPath()
//
// The path that a mountinfo field names: "\040" and the other three-digit
// octal escapes the kernel writes become their bytes; anything else is kept.
std::string UnescapeMountPath(std::string_view field);

// IsNetworkOrPseudoFs()
//
// True for filesystem types that must never be statvfs'ed: network
// filesystems (a dead server would hang the call) and pseudo filesystems.
bool IsNetworkOrPseudoFs(std::string_view fstype);

// One line of /proc/diskstats.
struct DiskStat {
  DevNo dev;
  std::string name;
  std::uint64_t reads = 0;            // completed
  std::uint64_t sectors_read = 0;     // 512 bytes each
  std::uint64_t ms_reading = 0;
  std::uint64_t writes = 0;           // completed
  std::uint64_t sectors_written = 0;  // 512 bytes each
  std::uint64_t ms_writing = 0;
  std::uint64_t in_flight = 0;
  std::uint64_t io_ticks_ms = 0;      // time the device was busy
  std::uint64_t weighted_ms = 0;      // time in queue, summed over requests
};

// ParseDiskstats()
//
// Every line with at least the eleven classic counters after the name, in
// order; shorter or malformed lines are skipped.
std::vector<DiskStat> ParseDiskstats(std::string_view text);

// The 22 counters the two disk-counter classes share, as WMI types them.
struct DiskCounters {
  std::uint64_t AvgDiskBytesPerRead = 0;
  std::uint64_t AvgDiskBytesPerTransfer = 0;
  std::uint64_t AvgDiskBytesPerWrite = 0;
  std::uint64_t AvgDiskQueueLength = 0;
  std::uint64_t AvgDiskReadQueueLength = 0;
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
  std::uint64_t PercentDiskReadTime = 0;
  std::uint64_t PercentDiskTime = 0;
  std::uint64_t PercentDiskWriteTime = 0;
  std::uint64_t PercentIdleTime = 100;
  std::uint32_t SplitIOPerSec = 0;
};

// What one device did between two readings.
struct DiskDeltas {
  std::uint64_t reads = 0, writes = 0;            // completed operations
  std::uint64_t read_bytes = 0, write_bytes = 0;
  std::uint64_t read_ms = 0, write_ms = 0;        // time spent on them
  std::uint64_t busy_ms = 0;                      // time the device was busy
  std::uint64_t queued_ms = 0;                    // time in queue, summed over requests
  std::uint64_t in_flight = 0;                    // I/Os in flight at the second reading
};

// DeltasOf()
//
// The counters' changes (`before` null: no baseline, every change 0); a
// counter that went backwards counts as 0.
DiskDeltas DeltasOf(const DiskStat* before, const DiskStat& after);

// CountersOf()
//
// The counters of changes made over `elapsed_ns`. Rates are per second and
// the averages per operation, truncated; percentages are clamped to 0..100;
// with no time passed every rate is 0.
DiskCounters CountersOf(const DiskDeltas& d, std::int64_t elapsed_ns);

// DiskCountersOver()
//
// CountersOf(DeltasOf(before, after), elapsed_ns).
DiskCounters DiskCountersOver(const DiskStat* before, const DiskStat& after,
                              std::int64_t elapsed_ns);

// TotalOf()
//
// The "_Total" row: the counters of the devices' summed changes (so its
// rates and queues are the sums, and its per-operation averages are bytes
// and time over all operations), with the devices' percentages averaged.
// With one device it is that device's row.
DiskCounters TotalOf(const std::vector<DiskDeltas>& rows, std::int64_t elapsed_ns);

// One partition of a disk, from /sys/block/<disk>/<part>.
struct BlockPartition {
  std::string name;
  DevNo dev;
};

// One entry of /sys/block with a `device` link.
struct BlockDisk {
  std::string name;  // "sda"
  DevNo dev;
  bool removable = false;
  std::string model;            // trimmed; "" where absent
  std::uint64_t size_sectors = 0;  // 512 bytes each
  std::vector<BlockPartition> partitions;  // in name order
};

// A mounted filesystem of a disk.
struct Filesystem {
  std::string name;  // the mount point as mountinfo writes it
  std::string path;  // the same, unescaped, for statvfs
  DevNo dev;         // its block device: a partition, or the disk itself
};

// A disk with its number and filesystems.
struct DiskLayout {
  std::uint32_t index = 0;
  BlockDisk disk;
  std::vector<Filesystem> filesystems;  // in mount order
};

// BuildStorageLayout()
//
// Numbers `disks` in name order and gives each its filesystems from
// `mounts` (rules at the top of this file).
std::vector<DiskLayout> BuildStorageLayout(std::vector<BlockDisk> disks,
                                           const std::vector<MountEntry>& mounts);

// PhysicalDiskName()
//
// "0 / /boot": the number, then one blank and each filesystem's name.
std::string PhysicalDiskName(const DiskLayout& disk);

// PartitionCount()
//
// The disk's partitions; a filesystem made on the whole disk counts as one.
std::uint32_t PartitionCount(const DiskLayout& disk);

// TrimModel()
//
// The text of a sysfs `model` file without surrounding blanks and line
// feeds.
std::string TrimModel(std::string_view text);

}  // namespace perfplugin::platform::procfs::storage
