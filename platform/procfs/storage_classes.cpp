// The storage classes.
#include "platform/procfs/storage_classes.h"

#include <string>

#include "platform/procfs/counters.h"
#include "platform/procfs/wmi_class.h"
#include "pluginlib/textutil/decimal.h"
#include "pluginlib/textutil/textutil.h"

namespace perfplugin::platform::procfs {
namespace {

using storage::DiskCounters;
using storage::DiskLayout;
using storage::DiskStat;

std::string Text(const Files& files, const std::string& path) {
  Result<std::string> t = files.Read(path);
  return t.ok() ? std::string(textutil::TrimSpace(*t)) : std::string();
}

std::uint64_t Number(const Files& files, const std::string& path) {
  Result<std::uint64_t> n = textutil::ParseUint64(Text(files, path));
  return n.ok() ? *n : 0;
}

// The disks of /sys/block with their filesystems of /proc/self/mountinfo.
std::vector<DiskLayout> ReadLayout(const Files& files) {
  std::vector<storage::BlockDisk> disks;
  Result<std::vector<std::string>> names = files.List("/sys/block");
  if (names.ok()) {
    for (const std::string& name : *names) {
      const std::string dir = "/sys/block/" + name;
      // Only real disks have a device behind them: no loop, ram, zram, dm, md.
      if (!files.Stat(dir + "/device").ok()) continue;
      std::optional<storage::DevNo> dev = storage::ParseDevNo(Text(files, dir + "/dev"));
      if (!dev) continue;
      storage::BlockDisk d;
      d.name = name;
      d.dev = *dev;
      d.removable = Text(files, dir + "/removable") == "1";
      Result<std::string> model = files.Read(dir + "/device/model");
      if (model.ok()) d.model = storage::TrimModel(*model);
      d.size_sectors = Number(files, dir + "/size");
      Result<std::vector<std::string>> entries = files.List(dir);
      if (entries.ok()) {
        for (const std::string& e : *entries) {
          // The kernel names a partition after its disk ("sda1",
          // "nvme0n1p1"): the disk's other entries need no look.
          if (!e.starts_with(name) || e.size() == name.size()) continue;
          if (!files.Stat(dir + "/" + e + "/partition").ok()) continue;
          std::optional<storage::DevNo> pdev = storage::ParseDevNo(Text(files, dir + "/" + e + "/dev"));
          if (pdev) d.partitions.push_back({e, *pdev});
        }
      }
      disks.push_back(std::move(d));
    }
  }
  Result<std::string> mountinfo = files.Read("/proc/self/mountinfo");
  std::vector<storage::MountEntry> mounts;
  if (mountinfo.ok()) mounts = storage::ParseMountInfo(*mountinfo);
  return storage::BuildStorageLayout(std::move(disks), mounts);
}

// The layout as every class of the run sees it: read on the run's first
// storage query, so the classes of one answer agree and read it once.
struct RunLayout {
  std::vector<DiskLayout> disks;
};

const std::vector<DiskLayout>& Layout(Context& ctx) {
  return ctx.Cached<RunLayout>([&ctx] { return RunLayout{ReadLayout(ctx.files())}; }).disks;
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

// statvfs of a block filesystem; zeros when it fails.
FsStat SpaceOf(const Files& files, const storage::Filesystem& fs) {
  Result<FsStat> st = files.StatFs(fs.path);
  return st.ok() ? *st : FsStat{};
}

Result<std::vector<Row>> PhysicalDiskRows(Context& ctx) {
  const std::vector<DiskLayout>& layout = Layout(ctx);
  Result<DiskWindow> w = ReadDiskWindow(ctx);
  if (!w.ok()) return w.error();
  std::vector<Row> rows;
  std::vector<storage::DiskDeltas> all;
  for (const DiskLayout& d : layout) {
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
  const std::vector<DiskLayout>& layout = Layout(ctx);
  Result<DiskWindow> w = ReadDiskWindow(ctx);
  if (!w.ok()) return w.error();
  std::vector<Row> rows;
  std::vector<storage::DiskDeltas> all;
  std::uint64_t free_mb = 0, percent_sum = 0, n = 0;
  for (const DiskLayout& d : layout) {
    for (const storage::Filesystem& fs : d.filesystems) {
      all.push_back(DeltasOf(fs.dev, w->before, w->after));
      const FsStat st = SpaceOf(ctx.files(), fs);
      const std::uint64_t mb = MulSat(st.bavail, st.frsize) / (1024 * 1024);
      const std::uint64_t pct = st.blocks == 0 ? 0 : MulSat(st.bavail, 100) / st.blocks;
      Row row;
      row.Set("Name", fs.name);
      SetCounters(row, storage::CountersOf(all.back(), w->elapsed_ns));
      row.Set("FreeMegabytes", Sat32(mb)).Set("PercentFreeSpace", pct);
      rows.push_back(std::move(row));
      free_mb = AddSat(free_mb, mb);
      percent_sum += pct;
      ++n;
    }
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
  std::vector<Row> rows;
  for (const DiskLayout& d : Layout(ctx)) {
    for (const storage::Filesystem& fs : d.filesystems) {
      const FsStat st = SpaceOf(ctx.files(), fs);
      Row row;
      row.Set("Name", fs.name)
          .Set("Size", MulSat(st.blocks, st.frsize))
          .Set("FreeSpace", MulSat(st.bavail, st.frsize))
          .Set("MediaType", d.disk.removable ? 11 : 12);
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

Result<std::vector<Row>> DiskDriveRows(Context& ctx) {
  std::vector<Row> rows;
  for (const DiskLayout& d : Layout(ctx)) {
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
