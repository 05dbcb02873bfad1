// The storage classes.
#include "platform/procfs/storage_classes.h"

#include <cerrno>
#include <optional>
#include <string>

#include "platform/procfs/counters.h"
#include "platform/procfs/file_dir.h"
#include "platform/procfs/wmi_class.h"
#include "pluginlib/logging/logging.h"
#include "pluginlib/textutil/decimal.h"
#include "pluginlib/textutil/textutil.h"

namespace perfplugin::platform::procfs {
namespace {

using storage::DiskCounters;
using storage::DiskLayout;
using storage::DiskStat;

// Whether a failed call found no file (file_dir.h): an absent figure, or a
// disk, partition or mount point that went away while the run read it.
bool Missing(const Error& err) { return Absent(ErrnoOf(err)); }

// The content of a file; "" when it does not exist.
Result<std::string> ReadIfThere(const Files& files, const std::string& path) {
  Result<std::string> t = files.Read(path);
  if (!t.ok() && Missing(t.error())) return std::string();
  return t;
}

// Whether `path` exists.
Result<bool> Exists(const Files& files, const std::string& path) {
  Result<FileInfo> st = files.Stat(path);
  if (st.ok()) return true;
  if (Missing(st.error())) return false;
  return st.error();
}

// The partitions of disk `name` in /sys/block/<name>: its entries named
// after it that have a `partition` file.
Result<std::vector<storage::BlockPartition>> ReadPartitions(
    const Files& files, const std::string& name, const std::vector<std::string>& entries) {
  const std::string dir = "/sys/block/" + name;
  std::vector<storage::BlockPartition> parts;
  for (const std::string& e : entries) {
    // The kernel names a partition after its disk ("sda1", "nvme0n1p1"):
    // the disk's other entries need no look.
    if (!e.starts_with(name) || e.size() == name.size()) continue;
    Result<bool> is_part = Exists(files, dir + "/" + e + "/partition");
    if (!is_part.ok()) return is_part.error();
    if (!*is_part) continue;
    Result<std::string> dev = ReadIfThere(files, dir + "/" + e + "/dev");
    if (!dev.ok()) return dev.error();
    // Gone since the listing (or unreadable text): no partition.
    if (std::optional<storage::DevNo> d = storage::ParseDevNo(*dev)) parts.push_back({e, *d});
  }
  return parts;
}

// The disk /sys/block/<name>; none when the entry is no disk (no `device`
// link: loop, ram, zram, dm, md) or went away while it was read.
Result<std::optional<storage::BlockDisk>> ReadDisk(const Files& files, const std::string& name) {
  using None = std::optional<storage::BlockDisk>;
  const std::string dir = "/sys/block/" + name;
  Result<bool> real = Exists(files, dir + "/device");
  if (!real.ok()) return real.error();
  if (!*real) return None();
  Result<std::string> dev = ReadIfThere(files, dir + "/dev");
  if (!dev.ok()) return dev.error();
  std::optional<storage::DevNo> devno = storage::ParseDevNo(*dev);
  if (!devno) return None();
  Result<std::vector<std::string>> entries = files.List(dir);
  if (!entries.ok()) {
    if (Missing(entries.error())) return None();
    return entries.error();
  }
  storage::BlockDisk d;
  d.name = name;
  d.dev = *devno;
  Result<std::string> removable = ReadIfThere(files, dir + "/removable");
  if (!removable.ok()) return removable.error();
  d.removable = textutil::TrimSpace(*removable) == "1";
  Result<std::string> model = ReadIfThere(files, dir + "/device/model");
  if (!model.ok()) return model.error();
  d.model = storage::TrimModel(*model);
  Result<std::string> size = ReadIfThere(files, dir + "/size");
  if (!size.ok()) return size.error();
  Result<std::uint64_t> sectors = textutil::ParseUint64(textutil::TrimSpace(*size));
  d.size_sectors = sectors.ok() ? *sectors : 0;
  Result<std::vector<storage::BlockPartition>> parts = ReadPartitions(files, name, *entries);
  if (!parts.ok()) return parts.error();
  d.partitions = std::move(parts).value();
  return None(std::move(d));
}

// The disks of /sys/block with their filesystems of /proc/self/mountinfo.
// Either one failing fails the layout; one that does not exist (no /sys in
// a container, say) has nothing in it, like any missing source. A listing
// of /sys/block that began and then failed fails it whatever the reason:
// the entries not yet listed would be disks left out.
Result<std::vector<DiskLayout>> ReadLayout(const Files& files) {
  Result<std::vector<std::string>> listed = files.List("/sys/block");
  if (!listed.ok() && !(CallOf(listed.error()) == "opendir" && Missing(listed.error()))) {
    return listed.error();
  }
  const std::vector<std::string> names = listed.ok() ? *listed : std::vector<std::string>();
  std::vector<storage::BlockDisk> disks;
  for (const std::string& name : names) {
    Result<std::optional<storage::BlockDisk>> d = ReadDisk(files, name);
    if (!d.ok()) return d.error();
    if (*d) disks.push_back(std::move(**d));
  }
  Result<std::string> mountinfo = ReadIfThere(files, "/proc/self/mountinfo");
  if (!mountinfo.ok()) return mountinfo.error();
  return storage::BuildStorageLayout(std::move(disks), storage::ParseMountInfo(*mountinfo));
}

// The layout as every class of the run sees it: read on the run's first
// storage query, so the classes of one answer agree and read it once. A
// layout that could not be read fails every storage query of the run with
// the same error.
struct RunLayout {
  std::vector<DiskLayout> disks;
  Error err;
};

Result<const std::vector<DiskLayout>*> Layout(Context& ctx) {
  const RunLayout& l = ctx.Cached<RunLayout>([&ctx] {
    Result<std::vector<DiskLayout>> read = ReadLayout(ctx.files());
    if (!read.ok()) return RunLayout{{}, read.error()};
    return RunLayout{std::move(read).value(), nullptr};
  });
  if (l.err != nullptr) return l.err;
  return &l.disks;
}

const DiskStat* FindStat(const std::vector<DiskStat>& stats, const storage::DevNo& dev) {
  for (const DiskStat& s : stats)
    if (s.dev == dev) return &s;
  return nullptr;
}

// The device's changes over the window; none (idle 100) when the device
// has no diskstats line.
storage::DiskDeltas DeltasOf(const storage::DevNo& dev, const std::vector<DiskStat>& before,
                             const std::vector<DiskStat>& after) {
  const DiskStat* a = FindStat(after, dev);
  if (a == nullptr) return storage::DiskDeltas{};
  return storage::DeltasOf(FindStat(before, dev), *a);
}

// Both diskstats readings, parsed, and their interval.
struct DiskWindow {
  std::vector<DiskStat> before, after;
  std::int64_t elapsed_ns = 0;
};

Result<DiskWindow> ReadDiskWindow(Context& ctx) {
  Result<Pair> p = ctx.Window().Of(&Reading::diskstats);
  if (!p.ok()) return p.error();
  return DiskWindow{storage::ParseDiskstats(p->before), storage::ParseDiskstats(p->after),
                    p->elapsed_ns};
}

void SetCounters(Row& row, const DiskCounters& c) {
  row.Set("AvgDiskBytesPerRead", c.AvgDiskBytesPerRead)
      .Set("AvgDiskBytesPerTransfer", c.AvgDiskBytesPerTransfer)
      .Set("AvgDiskBytesPerWrite", c.AvgDiskBytesPerWrite)
      .Set("AvgDiskQueueLength", c.AvgDiskQueueLength)
      .Set("AvgDiskReadQueueLength", c.AvgDiskReadQueueLength)
      .Set("AvgDiskSecPerRead", c.AvgDiskSecPerRead)
      .Set("AvgDiskSecPerTransfer", c.AvgDiskSecPerTransfer)
      .Set("AvgDiskSecPerWrite", c.AvgDiskSecPerWrite)
      .Set("AvgDiskWriteQueueLength", c.AvgDiskWriteQueueLength)
      .Set("CurrentDiskQueueLength", c.CurrentDiskQueueLength)
      .Set("DiskBytesPerSec", c.DiskBytesPerSec)
      .Set("DiskReadBytesPerSec", c.DiskReadBytesPerSec)
      .Set("DiskReadsPerSec", c.DiskReadsPerSec)
      .Set("DiskTransfersPerSec", c.DiskTransfersPerSec)
      .Set("DiskWriteBytesPerSec", c.DiskWriteBytesPerSec)
      .Set("DiskWritesPerSec", c.DiskWritesPerSec)
      .Set("PercentDiskReadTime", c.PercentDiskReadTime)
      .Set("PercentDiskTime", c.PercentDiskTime)
      .Set("PercentDiskWriteTime", c.PercentDiskWriteTime)
      .Set("PercentIdleTime", c.PercentIdleTime)
      .Set("SplitIOPerSec", c.SplitIOPerSec);
}

// statvfs of a block filesystem; none when it has no row. That is so when
// its mount point no longer exists (unmounted and removed since mountinfo
// was read, as a process may end), and when this run may not reach it
// (EACCES: a disk mounted below a directory of another user, which df
// leaves out too): the run logs one WARN line naming it and answers the
// rest. Any other failure fails the query naming the mount point.
Result<std::optional<FsStat>> SpaceOf(Context& ctx, const storage::Filesystem& fs) {
  Result<FsStat> st = ctx.files().StatFs(fs.path);
  if (st.ok()) return std::optional<FsStat>(*st);
  if (Missing(st.error())) return std::optional<FsStat>();
  if (ErrnoOf(st.error()) == EACCES) {
    ctx.logger()->Logf(logging::kWarn, "Filesystem %s left out, this run may not reach it: %v",
                      fs.name, st.error());
    return std::optional<FsStat>();
  }
  return st.error();
}

// A filesystem with its space, and its disk.
struct Reached {
  const DiskLayout* disk;
  const storage::Filesystem* fs;
  FsStat space;
};

// The filesystems of the layout that have space rows, in its order, or the
// error of the first statvfs that failed.
struct RunSpace {
  std::vector<Reached> filesystems;
  Error err;
};

// The space as every class of the run sees it: each filesystem is
// statvfs'ed once per run, on the first query that needs its space, so the
// two classes that carry it agree even when a mount point is unmounted or
// its directory's mode changes between their queries, and the WARN line of
// one out of reach is written once. `disks` is the run's layout, which
// outlives the run's cache entries.
Result<const std::vector<Reached>*> Space(Context& ctx, const std::vector<DiskLayout>& disks) {
  const RunSpace& s = ctx.Cached<RunSpace>([&ctx, &disks] {
    RunSpace space;
    for (const DiskLayout& d : disks) {
      for (const storage::Filesystem& fs : d.filesystems) {
        Result<std::optional<FsStat>> st = SpaceOf(ctx, fs);
        if (!st.ok()) return RunSpace{{}, st.error()};
        if (*st) space.filesystems.push_back({&d, &fs, **st});
      }
    }
    return space;
  });
  if (s.err != nullptr) return s.err;
  return &s.filesystems;
}

Result<std::vector<Row>> PhysicalDiskRows(Context& ctx) {
  Result<const std::vector<DiskLayout>*> layout = Layout(ctx);
  if (!layout.ok()) return layout.error();
  Result<DiskWindow> w = ReadDiskWindow(ctx);
  if (!w.ok()) return w.error();
  std::vector<Row> rows;
  std::vector<storage::DiskDeltas> all;
  for (const DiskLayout& d : **layout) {
    all.push_back(DeltasOf(d.disk.dev, w->before, w->after));
    Row row;
    row.Set("Name", storage::PhysicalDiskName(d));
    SetCounters(row, storage::CountersOf(all.back(), w->elapsed_ns));
    rows.push_back(std::move(row));
  }
  Row total;
  total.Set("Name", "_Total");
  SetCounters(total, storage::TotalOf(all, w->elapsed_ns));
  rows.push_back(std::move(total));
  return rows;
}

Result<std::vector<Row>> LogicalDiskRows(Context& ctx) {
  Result<const std::vector<DiskLayout>*> layout = Layout(ctx);
  if (!layout.ok()) return layout.error();
  Result<DiskWindow> w = ReadDiskWindow(ctx);
  if (!w.ok()) return w.error();
  std::vector<Row> rows;
  std::vector<storage::DiskDeltas> all;
  Result<const std::vector<Reached>*> space = Space(ctx, **layout);
  if (!space.ok()) return space.error();
  std::uint64_t free_mb = 0, percent_sum = 0, n = 0;
  for (const Reached& r : **space) {
    const FsStat& st = r.space;
    all.push_back(DeltasOf(r.fs->dev, w->before, w->after));
    const std::uint64_t mb = MulSat(st.bavail, st.frsize) / (1024 * 1024);
    const std::uint64_t pct = st.blocks == 0 ? 0 : MulSat(st.bavail, 100) / st.blocks;
    Row row;
    row.Set("Name", r.fs->name);
    SetCounters(row, storage::CountersOf(all.back(), w->elapsed_ns));
    row.Set("FreeMegabytes", Sat32(mb)).Set("PercentFreeSpace", pct);
    rows.push_back(std::move(row));
    free_mb = AddSat(free_mb, mb);
    percent_sum += pct;
    ++n;
  }
  Row total;
  total.Set("Name", "_Total");
  SetCounters(total, storage::TotalOf(all, w->elapsed_ns));
  total.Set("FreeMegabytes", Sat32(free_mb)).Set("PercentFreeSpace", n == 0 ? 0 : percent_sum / n);
  rows.push_back(std::move(total));
  return rows;
}

// Fixed disks are media type 12, removable ones 11.
Result<std::vector<Row>> LogicalDiskSizeRows(Context& ctx) {
  Result<const std::vector<DiskLayout>*> layout = Layout(ctx);
  if (!layout.ok()) return layout.error();
  Result<const std::vector<Reached>*> space = Space(ctx, **layout);
  if (!space.ok()) return space.error();
  std::vector<Row> rows;
  for (const Reached& r : **space) {
    Row row;
    row.Set("Name", r.fs->name)
        .Set("Size", MulSat(r.space.blocks, r.space.frsize))
        .Set("FreeSpace", MulSat(r.space.bavail, r.space.frsize))
        .Set("MediaType", r.disk->disk.removable ? 11 : 12);
    rows.push_back(std::move(row));
  }
  return rows;
}

Result<std::vector<Row>> DiskDriveRows(Context& ctx) {
  Result<const std::vector<DiskLayout>*> layout = Layout(ctx);
  if (!layout.ok()) return layout.error();
  std::vector<Row> rows;
  for (const DiskLayout& d : **layout) {
    Row row;
    row.Set("Name", "/dev/" + d.disk.name)
        .Set("Model", d.disk.model)
        .Set("Index", d.index)
        .Set("Partitions", storage::PartitionCount(d))
        .Set("Size", d.disk.size_sectors * 512);
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<Property> CounterProperties(bool logical) {
  std::vector<Property> p = {{"Name", CimType::kString},
                             {"AvgDiskBytesPerRead", CimType::kUint64},
                             {"AvgDiskBytesPerTransfer", CimType::kUint64},
                             {"AvgDiskBytesPerWrite", CimType::kUint64},
                             {"AvgDiskQueueLength", CimType::kUint64},
                             {"AvgDiskReadQueueLength", CimType::kUint64},
                             {"AvgDiskSecPerRead", CimType::kUint32},
                             {"AvgDiskSecPerTransfer", CimType::kUint32},
                             {"AvgDiskSecPerWrite", CimType::kUint32},
                             {"AvgDiskWriteQueueLength", CimType::kUint64},
                             {"CurrentDiskQueueLength", CimType::kUint32},
                             {"DiskBytesPerSec", CimType::kUint64},
                             {"DiskReadBytesPerSec", CimType::kUint64},
                             {"DiskReadsPerSec", CimType::kUint32},
                             {"DiskTransfersPerSec", CimType::kUint32},
                             {"DiskWriteBytesPerSec", CimType::kUint64},
                             {"DiskWritesPerSec", CimType::kUint32},
                             {"PercentDiskReadTime", CimType::kUint64},
                             {"PercentDiskTime", CimType::kUint64},
                             {"PercentDiskWriteTime", CimType::kUint64},
                             {"PercentIdleTime", CimType::kUint64},
                             {"SplitIOPerSec", CimType::kUint32}};
  if (logical) {
    p.push_back({"FreeMegabytes", CimType::kUint32});
    p.push_back({"PercentFreeSpace", CimType::kUint32});
  }
  return p;
}

}  // namespace

ClassList StorageClasses() {
  ClassList list;
  list.push_back(ClassDef{"Win32_PerfFormattedData_PerfDisk_PhysicalDisk", CounterProperties(false),
                          PhysicalDiskRows});
  list.push_back(ClassDef{"Win32_PerfFormattedData_PerfDisk_LogicalDisk", CounterProperties(true),
                          LogicalDiskRows});
  list.push_back(ClassDef{"Win32_LogicalDisk",
                          {{"Name", CimType::kString},
                           {"Size", CimType::kUint64},
                           {"FreeSpace", CimType::kUint64},
                           {"MediaType", CimType::kUint32}},
                          LogicalDiskSizeRows});
  list.push_back(ClassDef{"Win32_DiskDrive",
                          {{"Name", CimType::kString},
                           {"Model", CimType::kString},
                           {"Index", CimType::kUint32},
                           {"Partitions", CimType::kUint32},
                           {"Size", CimType::kUint64}},
                          DiskDriveRows});
  return list;
}

}  // namespace perfplugin::platform::procfs
