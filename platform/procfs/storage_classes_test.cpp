#include "platform/procfs/storage_classes.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "platform/procfs/counting_files_test_util.h"
#include "platform/procfs/procfs.h"
#include "pluginlib/logging/logging.h"
#include "tests/support/support.h"

namespace perfplugin::platform::procfs::storage {
namespace {

TEST(StorageParse, DevNo) {
  struct Case {
    const char* in;
    bool ok;
    DevNo want;
  };
  const Case cases[] = {
      {"254:0\n", true, {254, 0}},  {"8:17", true, {8, 17}},
      {"4294967295:4294967295", true, {4294967295u, 4294967295u}},
      {"4294967296:0", false, {}},  {"8:", false, {}},  {":1", false, {}},
      {"8", false, {}},             {"-8:1", false, {}}, {"8:+1", false, {}},
      {"", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    std::optional<DevNo> d = ParseDevNo(c.in);
    ASSERT_EQ(d.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*d, c.want);
    }
  }
}

constexpr char kMountInfo[] =
    "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
    "28 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "29 28 8:2 / /mnt/my\\040data rw,relatime shared:2 master:1 - xfs /dev/sda2 rw\n"
    "30 28 0:50 / /srv/nfs rw - nfs4 server:/export rw\n"
    "31 28 7:0 / /snap/core rw - squashfs /dev/loop0 ro\n"
    "32 28 8:1 /etc /etc/hosts rw - ext4 /dev/sda1 rw\n"
    "33 28 8:16 / /data rw - ext4 /dev/sdb rw";  // no final line feed

TEST(StorageParse, MountInfo) {
  std::vector<MountEntry> m = ParseMountInfo(kMountInfo);
  ASSERT_EQ(m.size(), 7u);
  EXPECT_EQ(m[1].dev, (DevNo{8, 1}));
  EXPECT_EQ(m[1].mount_point, "/");
  EXPECT_EQ(m[1].fstype, "ext4");
  EXPECT_EQ(m[2].mount_point, "/mnt/my\\040data");  // escapes kept
  EXPECT_EQ(m[2].fstype, "xfs");                      // after two optional fields
  EXPECT_EQ(m[3].fstype, "nfs4");
  EXPECT_EQ(m[5].root, "/etc");
  EXPECT_EQ(m[6].mount_point, "/data");
}

TEST(StorageParse, MountInfoCutAtEveryByte) {
  // A line cut anywhere is either skipped or read with its fields so far;
  // it never brings a wrong device or a line that was not there.
  const std::string line = "29 28 8:2 / /mnt/x rw shared:2 - xfs /dev/sda2 rw\n";
  for (std::size_t n = 0; n <= line.size(); ++n) {
    SCOPED_TRACE(n);
    std::vector<MountEntry> m = ParseMountInfo(line.substr(0, n));
    if (n < line.find(" xfs") + 4) {
      EXPECT_TRUE(m.empty() || m[0].fstype.size() < 3);
    }
    for (const MountEntry& e : m) EXPECT_EQ(e.dev, (DevNo{8, 2}));
  }
  EXPECT_TRUE(ParseMountInfo("29 28 8:2 / /mnt/x rw shared:2 xfs /dev/sda2 rw\n").empty());
  EXPECT_TRUE(ParseMountInfo("29 28 8-2 / /mnt/x rw - xfs /dev/sda2 rw\n").empty());
}

TEST(StorageParse, UnescapeMountPath) {
  struct Case {
    const char* in;
    std::string want;
  };
  const Case cases[] = {
      {"/mnt/my\\040data", "/mnt/my data"}, {"/a\\011b\\012c\\134d", "/a\tb\nc\\d"},
      {"/end\\04", "/end\\04"},              {"/bad\\048", "/bad\\048"},
      {"/big\\400", "/big\\400"},            {"\\", "\\"},
      {"/plain", "/plain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(UnescapeMountPath(c.in), c.want);
  }
}

constexpr char kDiskstatsLine[] =
    "   8       0 sda 47545 21114 1747066 18979 30681 14024 2703512 8329 2 14876 28256 4493 119 "
    "1543520 537 8617 409\n";

TEST(StorageParse, Diskstats) {
  std::vector<DiskStat> s = ParseDiskstats(std::string(kDiskstatsLine) +
                                           "   8       1 sda1 1 2 3 4 5 6 7 8 9 10 11");
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].name, "sda");
  EXPECT_EQ(s[0].dev, (DevNo{8, 0}));
  EXPECT_EQ(s[0].reads, 47545u);
  EXPECT_EQ(s[0].sectors_read, 1747066u);
  EXPECT_EQ(s[0].ms_reading, 18979u);
  EXPECT_EQ(s[0].writes, 30681u);
  EXPECT_EQ(s[0].sectors_written, 2703512u);
  EXPECT_EQ(s[0].ms_writing, 8329u);
  EXPECT_EQ(s[0].in_flight, 2u);
  EXPECT_EQ(s[0].io_ticks_ms, 14876u);
  EXPECT_EQ(s[0].weighted_ms, 28256u);
  EXPECT_EQ(s[1].weighted_ms, 11u);  // the eleven classic counters suffice
  // Cut at every byte: only the whole classic part makes a line.
  const std::string line = "8 1 sda1 1 2 3 4 5 6 7 8 9 10 11";
  for (std::size_t n = 0; n < line.size(); ++n) {
    SCOPED_TRACE(n);
    std::vector<DiskStat> cut = ParseDiskstats(line.substr(0, n));
    if (n < line.size() - 2) {
      EXPECT_TRUE(cut.empty());
    }
    for (const DiskStat& d : cut) EXPECT_EQ(d.weighted_ms, 1u);  // "11" cut to "1"
  }
  EXPECT_TRUE(ParseDiskstats("8 1 sda1 1 2 3 4 5 6 7 8 9 10 -11\n").empty());
  EXPECT_TRUE(ParseDiskstats("8 1 sda1 1 2 3 4 5 6 7 8 9 10 18446744073709551616\n").empty());
}

TEST(StorageParse, CountersOverTheWindow) {
  DiskStat a;
  a.reads = 100;
  a.sectors_read = 1000;
  a.ms_reading = 50;
  a.writes = 10;
  a.sectors_written = 80;
  a.ms_writing = 40;
  a.io_ticks_ms = 100;
  a.weighted_ms = 300;
  DiskStat b = a;
  b.reads += 50;             // 200 per second over 0.25 s
  b.sectors_read += 400;     // 204800 bytes: 819200 per second, 4096 per read
  b.ms_reading += 125;       // half the window
  b.writes += 2;
  b.sectors_written += 8;    // 4096 bytes, 2048 per write
  b.ms_writing += 5000;      // 2.5 s per write
  b.io_ticks_ms += 200;      // 80 %
  b.weighted_ms += 500;
  b.in_flight = 3;
  DiskCounters c = DiskCountersOver(&a, b, 250'000'000);
  EXPECT_EQ(c.DiskReadsPerSec, 200u);
  EXPECT_EQ(c.DiskWritesPerSec, 8u);
  EXPECT_EQ(c.DiskTransfersPerSec, 208u);
  EXPECT_EQ(c.DiskReadBytesPerSec, 819200u);
  EXPECT_EQ(c.DiskWriteBytesPerSec, 16384u);
  EXPECT_EQ(c.DiskBytesPerSec, 835584u);
  EXPECT_EQ(c.AvgDiskBytesPerRead, 4096u);
  EXPECT_EQ(c.AvgDiskBytesPerWrite, 2048u);
  EXPECT_EQ(c.AvgDiskBytesPerTransfer, (204800u + 4096u) / 52u);
  EXPECT_EQ(c.AvgDiskSecPerRead, 0u);  // 2.5 ms: whole seconds
  EXPECT_EQ(c.AvgDiskSecPerWrite, 2u);
  EXPECT_EQ(c.AvgDiskSecPerTransfer, 0u);
  EXPECT_EQ(c.AvgDiskReadQueueLength, 0u);  // 125 / 250
  EXPECT_EQ(c.AvgDiskWriteQueueLength, 20u);
  EXPECT_EQ(c.AvgDiskQueueLength, 2u);
  EXPECT_EQ(c.CurrentDiskQueueLength, 3u);
  EXPECT_EQ(c.PercentDiskReadTime, 50u);
  EXPECT_EQ(c.PercentDiskWriteTime, 100u);  // clamped
  EXPECT_EQ(c.PercentDiskTime, 80u);
  EXPECT_EQ(c.PercentIdleTime, 20u);
  EXPECT_EQ(c.SplitIOPerSec, 0u);

  // Counters that went backwards (a device replaced) count 0.
  DiskCounters back = DiskCountersOver(&b, a, 250'000'000);
  EXPECT_EQ(back.DiskReadsPerSec, 0u);
  EXPECT_EQ(back.DiskReadBytesPerSec, 0u);
  EXPECT_EQ(back.PercentDiskTime, 0u);
  EXPECT_EQ(back.PercentIdleTime, 100u);
  // No baseline: rates 0, the queue as it stands.
  DiskCounters none = DiskCountersOver(nullptr, b, 250'000'000);
  EXPECT_EQ(none.DiskReadsPerSec, 0u);
  EXPECT_EQ(none.CurrentDiskQueueLength, 3u);
  EXPECT_EQ(none.PercentIdleTime, 100u);

  DiskCounters t = TotalOf({DeltasOf(&a, b), DeltasOf(&b, a)}, 250'000'000);
  EXPECT_EQ(t.DiskReadsPerSec, 200u);
  EXPECT_EQ(t.DiskBytesPerSec, 835584u);
  EXPECT_EQ(t.AvgDiskBytesPerRead, 4096u);
  EXPECT_EQ(t.AvgDiskWriteQueueLength, 20u);
  EXPECT_EQ(t.PercentDiskTime, 40u);  // averaged
  EXPECT_EQ(t.PercentIdleTime, 60u);
  EXPECT_EQ(t.AvgDiskSecPerWrite, 2u);
  EXPECT_EQ(TotalOf({}, 250'000'000).PercentIdleTime, 100u);
}

// The "_Total" row of one device is that device's row, field by field; of
// several, its per-operation averages are bytes and time over all their
// operations, not averages of averages cut to whole numbers.
TEST(StorageParse, TotalFromSummedCounters) {
  DiskStat a;
  DiskStat b;
  b.reads = 3;
  b.sectors_read = 7;      // 3584 bytes: 1194.67 per read
  b.ms_reading = 4000;     // 1.33 s per read
  b.writes = 1;
  b.sectors_written = 1;
  b.ms_writing = 2500;
  b.io_ticks_ms = 10;
  b.weighted_ms = 7;
  b.in_flight = 2;
  DiskStat c = a;
  c.reads = 1;
  c.sectors_read = 2;      // 1024 bytes
  c.ms_reading = 1000;
  const std::int64_t elapsed = 333'333'333;
  const DiskCounters one = DiskCountersOver(&a, b, elapsed);
  const DiskCounters total = TotalOf({DeltasOf(&a, b)}, elapsed);
  auto fields = [](const DiskCounters& x) {
    return std::vector<std::uint64_t>{
        x.AvgDiskBytesPerRead,     x.AvgDiskBytesPerTransfer, x.AvgDiskBytesPerWrite,
        x.AvgDiskQueueLength,      x.AvgDiskReadQueueLength,  x.AvgDiskSecPerRead,
        x.AvgDiskSecPerTransfer,   x.AvgDiskSecPerWrite,      x.AvgDiskWriteQueueLength,
        x.CurrentDiskQueueLength,  x.DiskBytesPerSec,         x.DiskReadBytesPerSec,
        x.DiskReadsPerSec,         x.DiskTransfersPerSec,     x.DiskWriteBytesPerSec,
        x.DiskWritesPerSec,        x.PercentDiskReadTime,     x.PercentDiskTime,
        x.PercentDiskWriteTime,    x.PercentIdleTime,         x.SplitIOPerSec};
  };
  EXPECT_EQ(fields(total), fields(one));
  EXPECT_EQ(one.AvgDiskBytesPerRead, 1194u);

  const DiskCounters two = TotalOf({DeltasOf(&a, b), DeltasOf(&a, c)}, elapsed);
  EXPECT_EQ(two.AvgDiskBytesPerRead, (3584u + 1024u) / 4u);
  EXPECT_EQ(two.AvgDiskSecPerRead, 1u);                 // 5 s over 4 reads
  EXPECT_EQ(two.AvgDiskBytesPerTransfer, (3584u + 1024u + 512u) / 5u);
  EXPECT_EQ(two.DiskReadsPerSec, 12u);                  // 4 reads over a third of a second
  EXPECT_EQ(two.CurrentDiskQueueLength, 2u);
}

TEST(StorageParse, HugeCountsSaturate) {
  // Deltas whose bytes or rates pass 64 bits give the largest value, never
  // a wrapped small one.
  DiskStat a, b;
  b.reads = b.writes = 1ull << 62;
  b.sectors_read = b.sectors_written = 1ull << 62;
  DiskCounters c = DiskCountersOver(&a, b, 250'000'000);
  EXPECT_EQ(c.DiskReadBytesPerSec, UINT64_MAX);
  EXPECT_EQ(c.DiskWriteBytesPerSec, UINT64_MAX);
  EXPECT_EQ(c.DiskBytesPerSec, UINT64_MAX);
  EXPECT_EQ(c.DiskReadsPerSec, UINT32_MAX);
  EXPECT_EQ(c.DiskTransfersPerSec, UINT32_MAX);
  DiskCounters t = TotalOf({DeltasOf(&a, b), DeltasOf(&a, b)}, 250'000'000);
  EXPECT_EQ(t.DiskReadBytesPerSec, UINT64_MAX);
  EXPECT_EQ(t.DiskBytesPerSec, UINT64_MAX);
  EXPECT_EQ(t.DiskTransfersPerSec, UINT32_MAX);
}

BlockDisk Disk(std::string name, DevNo dev, std::vector<BlockPartition> parts = {}) {
  BlockDisk d;
  d.name = std::move(name);
  d.dev = dev;
  d.partitions = std::move(parts);
  return d;
}

TEST(StorageParse, Layout) {
  // sdb carries a filesystem on the whole disk; sda two partitions, one
  // with a blank in its mount point; the nfs and loop mounts belong to no
  // disk; /etc/hosts is a bind mount of sda1's filesystem.
  std::vector<DiskLayout> l = BuildStorageLayout(
      {Disk("sdb", {8, 16}), Disk("sda", {8, 0}, {{"sda1", {8, 1}}, {"sda2", {8, 2}}}),
       Disk("nvme0n1", {259, 0}, {{"nvme0n1p1", {259, 1}}})},
      ParseMountInfo(kMountInfo));
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(PhysicalDiskName(l[0]), "0");
  EXPECT_EQ(l[0].disk.name, "nvme0n1");
  EXPECT_EQ(PartitionCount(l[0]), 1u);
  EXPECT_EQ(PhysicalDiskName(l[1]), "1 / /mnt/my\\040data");
  EXPECT_EQ(l[1].filesystems[1].path, "/mnt/my data");
  EXPECT_EQ(l[1].filesystems[1].dev, (DevNo{8, 2}));
  EXPECT_EQ(PartitionCount(l[1]), 2u);
  EXPECT_EQ(PhysicalDiskName(l[2]), "2 /data");
  EXPECT_EQ(l[2].filesystems[0].dev, (DevNo{8, 16}));
  EXPECT_EQ(PartitionCount(l[2]), 1u);  // the whole-disk filesystem
}

TEST(StorageParse, LayoutOfRepeatedMounts) {
  const std::vector<BlockDisk> disks = {Disk("vda", {254, 0}, {{"vda1", {254, 1}}, {"vda2", {254, 2}}})};
  struct Case {
    const char* name;
    const char* mountinfo;
    const char* want;
  };
  const Case cases[] = {
      {"a bind mount first: the mount of the root names it",
       "1 0 254:1 /etc/hosts /etc/hosts rw - ext4 /dev/vda1 rw\n"
       "2 0 254:2 / /var rw - ext4 /dev/vda2 rw\n"
       "3 0 254:1 / / rw - ext4 /dev/vda1 rw\n",
       "0 /var /"},
      {"subvolumes only: the first mount",
       "1 0 254:1 /@ / rw - btrfs /dev/vda1 rw\n"
       "2 0 254:1 /@home /home rw - btrfs /dev/vda1 rw\n",
       "0 /"},
      {"a mount point mounted again: the later one",
       "1 0 254:1 / /mnt rw - ext4 /dev/vda1 rw\n"
       "2 0 254:2 / /mnt rw - ext4 /dev/vda2 rw\n",
       "0 /mnt"},
      {"btrfs shows a device number of its own: its source names the partition",
       "1 0 0:31 /@ / rw - btrfs /dev/vda2 rw\n"
       "2 0 0:31 /@home /home rw - btrfs /dev/vda2 rw\n"
       "3 0 254:1 / /boot rw - ext4 /dev/vda1 rw\n",
       "0 / /boot"},
      {"a major-0 source that is no disk of ours, or no device at all",
       "1 0 0:31 / /a rw - btrfs /dev/sdz1 rw\n"
       "2 0 0:32 / /b rw - btrfs none rw\n"
       "3 0 0:33 / /c rw - btrfs /dev/ rw\n",
       "0"},
      {"a tmpfs over a disk's mount point hides it",
       "1 0 254:1 / /mnt rw - ext4 /dev/vda1 rw\n"
       "2 0 0:40 / /mnt rw - tmpfs tmpfs rw\n",
       "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<DiskLayout> l = BuildStorageLayout(disks, ParseMountInfo(c.mountinfo));
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(PhysicalDiskName(l[0]), c.want);
  }
  // The btrfs filesystem's counters are its partition's.
  std::vector<DiskLayout> l = BuildStorageLayout(
      disks, ParseMountInfo("1 0 0:31 /@ / rw - btrfs /dev/vda2 rw\n"));
  ASSERT_EQ(l[0].filesystems.size(), 1u);
  EXPECT_EQ(l[0].filesystems[0].dev, (DevNo{254, 2}));
}

TEST(StorageParse, NetworkAndPseudoFilesystems) {
  for (const char* t : {"nfs", "nfs4", "cifs", "smb3", "fuse.sshfs", "ceph", "glusterfs", "proc",
                        "tmpfs", "overlay", "squashfs"})
    EXPECT_TRUE(IsNetworkOrPseudoFs(t)) << t;
  for (const char* t : {"ext4", "xfs", "btrfs", "vfat", "ntfs3", "nfsd"})
    EXPECT_FALSE(IsNetworkOrPseudoFs(t)) << t;
}

TEST(StorageParse, TrimModel) {
  EXPECT_EQ(TrimModel("Samsung SSD 870  \n"), "Samsung SSD 870");
  EXPECT_EQ(TrimModel(" \t\n"), "");
}

}  // namespace
}  // namespace perfplugin::platform::procfs::storage

namespace perfplugin::platform::procfs {
namespace {

namespace fs = std::filesystem;

// Two disks and what is not one: vda with two partitions (/ and /boot),
// vdb with a filesystem on the whole disk and neither a model nor a
// removable file, loop0 without a device; an nfs mount of no disk.
class StorageTree {
 public:
  StorageTree() {
    const char* tmp = std::getenv("TEST_TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/procfs_storage.XXXXXX";
    root_ = ::mkdtemp(tmpl.data());
    fs::create_directories(root_ + "/sys/block/vda/device");
    fs::create_directories(root_ + "/sys/block/vdb/device");
    Write("/sys/block/vda/dev", "254:0\n");
    Write("/sys/block/vda/size", "2048\n");
    Write("/sys/block/vda/removable", "0\n");
    Write("/sys/block/vda/device/model", "Disk A  \n");
    Write("/sys/block/vda/vda1/partition", "1\n");
    Write("/sys/block/vda/vda1/dev", "254:1\n");
    Write("/sys/block/vda/vda2/partition", "2\n");
    Write("/sys/block/vda/vda2/dev", "254:2\n");
    Write("/sys/block/vdb/dev", "254:16\n");
    Write("/sys/block/vdb/size", "4096\n");
    Write("/sys/block/loop0/dev", "7:0\n");
    Write("/proc/self/mountinfo",
          "20 1 254:1 / / rw - ext4 /dev/vda1 rw\n"
          "21 20 254:2 / /boot rw - ext4 /dev/vda2 rw\n"
          "22 20 254:16 / /data rw - xfs /dev/vdb rw\n"
          "23 20 0:50 / /srv rw - nfs4 server:/export rw\n");
    Write("/proc/diskstats",
          "254 0 vda 1 0 8 1 0 0 0 0 0 1 1\n254 1 vda1 1 0 8 1 0 0 0 0 0 1 1\n"
          "254 2 vda2 1 0 8 1 0 0 0 0 0 1 1\n254 16 vdb 1 0 8 1 0 0 0 0 0 1 1\n");
  }
  ~StorageTree() { fs::remove_all(root_); }
  void Write(const std::string& path, const std::string& text) const {
    fs::path p = root_ + path;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
  }
  const std::string& root() const { return root_; }

 private:
  std::string root_;
};

constexpr const char* kStorageQueries[] = {
    "SELECT Name FROM Win32_PerfFormattedData_PerfDisk_PhysicalDisk",
    "SELECT Name, FreeMegabytes FROM Win32_PerfFormattedData_PerfDisk_LogicalDisk",
    "SELECT Name, Size, FreeSpace FROM Win32_LogicalDisk where MediaType = 12",
    "SELECT Name, Model, Index, Partitions, Size FROM Win32_DiskDrive",
};

// Each row of `wql` as its values in the order selected ("Name" first
// when it is not), "|"-joined; or "error: <text>".
std::vector<std::string> Answer(Backend& backend, const std::string& wql,
                                const std::vector<std::string>& props) {
  auto set = backend.Execute(wql);
  if (!set.ok()) return {"error: " + set.error()->Error()};
  std::vector<std::string> rows;
  for (;;) {
    sysinfo::common::Fetch f = (*set)->Next();
    if (!f.item) break;
    std::string row;
    for (const std::string& p : props) {
      std::optional<sysinfo::common::Variant> v = f.item->Get(p);
      if (!row.empty()) row += "|";
      if (!v) {
        row += "<failed>";
      } else if (v->type == sysinfo::common::VarType::kI4) {
        row += std::to_string(v->i);
      } else {
        row += v->s;
      }
    }
    rows.push_back(row);
  }
  return rows;
}

std::vector<std::string> PropsOf(const std::string& wql) {
  // "SELECT a, b FROM ..." -> {"a", "b"}
  std::vector<std::string> props;
  std::string list = wql.substr(7, wql.find(" FROM ") - 7);
  for (std::size_t at = 0; at != std::string::npos;) {
    std::size_t comma = list.find(", ", at);
    props.push_back(list.substr(at, comma == std::string::npos ? comma : comma - at));
    at = comma == std::string::npos ? comma : comma + 2;
  }
  return props;
}

// Replaces every `root` in `text` by "ROOT".
void HideRoot(std::string& text, const std::string& root) {
  for (std::size_t at; (at = text.find(root)) != std::string::npos;) text.replace(at, root.size(), "ROOT");
}

// A fault of one path: every call on it fails with `err`; or, for a
// directory's `listing`, its listing ends in `err` after the first entries;
// or, for a mount point's statvfs `later`, every call but the first fails.
struct Fault {
  std::string path;
  int err = 0;
  bool listing = false;
  bool later = false;
};

// The mount points of the tree that are statvfs'ed.
constexpr const char* kMountPoints[] = {"/", "/boot", "/data"};

// The answers of the four disk classes in one run with the faults, logging
// through `log`; the tree's root reads "ROOT", in `log_text` too. With
// `statfs_calls`, how often each mount point was statvfs'ed.
std::vector<std::vector<std::string>> StorageAnswers(const std::vector<Fault>& faults,
                                                     logging::LoggerFactory& log = logging::logF(),
                                                     std::string* log_text = nullptr,
                                                     std::map<std::string, int>* statfs_calls = nullptr) {
  StorageTree tree;
  CountingFiles files(tree.root());
  files.statfs = FsStat{1000, 500, 600, 1 << 20};
  // A network filesystem is never statvfs'ed: if it were, it would fail.
  files.failures["/srv"] = EIO;
  for (const Fault& f : faults) {
    (f.listing ? files.listing_failures : f.later ? files.later_statfs_failures : files.failures)[f.path] =
        f.err;
  }
  NoWait ticker;
  Backend backend(files, ticker, Registry::Default(), log);
  std::vector<std::vector<std::string>> answers;
  for (const char* q : kStorageQueries) {
    answers.push_back(Answer(backend, q, PropsOf(q)));
    for (std::string& row : answers.back()) HideRoot(row, tree.root());
  }
  if (log_text != nullptr) {
    std::ifstream in(log.GetConfig().LogFileName, std::ios::binary);
    *log_text = std::string(std::istreambuf_iterator<char>(in), {});
    HideRoot(*log_text, tree.root());
  }
  if (statfs_calls != nullptr) {
    for (const char* at : kMountPoints) (*statfs_calls)[at] = files.StatFsCalls(at);
  }
  return answers;
}

// The same with `path` failing with `err` (none when empty).
std::vector<std::vector<std::string>> StorageAnswers(const std::string& path = "", int err = 0) {
  std::vector<Fault> faults;
  if (!path.empty()) faults.push_back({path, err});
  return StorageAnswers(faults);
}

using Answers = std::vector<std::vector<std::string>>;

TEST(ProcfsStorageClasses, AnswerFromTheTree) {
  EXPECT_EQ(StorageAnswers(),
            (Answers{{"0 / /boot", "1 /data", "_Total"},
                     {"/|500", "/boot|500", "/data|500", "_Total|1500"},
                     {"/|1048576000|524288000", "/boot|1048576000|524288000",
                      "/data|1048576000|524288000"},
                     {"/dev/vda|Disk A|0|2|1048576", "/dev/vdb||1|1|2097152"}}));
}

// Every source of the layout and of the space that cannot be read fails
// each query that needs it with an error naming the file and the reason,
// never rows without it; so does a listing that ends in an error, never a
// shorter list.
TEST(ProcfsStorageClasses, UnreadableSourceFailsTheQueryNamingIt) {
  struct Case {
    const char* path;
    int err;
    const char* op;
    bool space_only;  // only the two classes with free space read it
  } cases[] = {
      {"/sys/block", EACCES, "opendir", false},
      {"/sys/block", EMFILE, "opendir", false},
      {"/sys/block", EIO, "getdents", false},
      // Begun and then failed: the disks not yet listed would be missing.
      {"/sys/block", ENOENT, "getdents", false},
      {"/sys/block/vda", EIO, "getdents", false},
      {"/sys/block/vdb", ENOMEM, "getdents", false},
      {"/sys/block/vda/device", EACCES, "stat", false},
      {"/sys/block/vda/dev", EACCES, "open", false},
      {"/sys/block/vda/dev", EMFILE, "open", false},
      {"/sys/block/vdb/dev", EIO, "open", false},
      {"/sys/block/vda/removable", EMFILE, "open", false},
      {"/sys/block/vda/size", EACCES, "open", false},
      {"/sys/block/vda/device/model", EIO, "open", false},
      {"/sys/block/vda", EMFILE, "opendir", false},
      {"/sys/block/vda/vda1/partition", EACCES, "stat", false},
      {"/sys/block/vda/vda2/dev", EMFILE, "open", false},
      {"/proc/self/mountinfo", EACCES, "open", false},
      {"/proc/self/mountinfo", EMFILE, "open", false},
      {"/data", EIO, "statvfs", true},
      {"/boot", EMFILE, "statvfs", true},
  };
  const Answers fine = StorageAnswers();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + ": " + std::strerror(c.err));
    const std::vector<std::string> error = {std::string("error: ") + c.op + " \"ROOT" + c.path +
                                            "\": " + std::strerror(c.err)};
    const Answers got = StorageAnswers({{c.path, c.err, std::string(c.op) == "getdents"}});
    for (std::size_t q = 0; q < got.size(); ++q) {
      SCOPED_TRACE(kStorageQueries[q]);
      const bool reads_space = q == 1 || q == 2;
      EXPECT_EQ(got[q], c.space_only && !reads_space ? fine[q] : error);
    }
  }
}

// A file that does not exist is an absent figure: without /sys/block there
// is no disk and without mountinfo no filesystem, a /sys/block entry
// without a device is no disk, a disk without a model has "", an entry
// without a partition file is no partition, and a disk, partition or mount
// point that vanished while the run read it is not there.
TEST(ProcfsStorageClasses, MissingFileIsAnAbsentFigure) {
  struct Case {
    const char* path;
    Answers want;
    bool listing = false;  // the directory opens, its listing ends in ENOENT
  } cases[] = {
      {"/sys/block/vda/device/model",
       {{"0 / /boot", "1 /data", "_Total"},
        {"/|500", "/boot|500", "/data|500", "_Total|1500"},
        {"/|1048576000|524288000", "/boot|1048576000|524288000", "/data|1048576000|524288000"},
        {"/dev/vda||0|2|1048576", "/dev/vdb||1|1|2097152"}}},
      {"/sys/block/vda/size",
       {{"0 / /boot", "1 /data", "_Total"},
        {"/|500", "/boot|500", "/data|500", "_Total|1500"},
        {"/|1048576000|524288000", "/boot|1048576000|524288000", "/data|1048576000|524288000"},
        {"/dev/vda|Disk A|0|2|0", "/dev/vdb||1|1|2097152"}}},
      {"/sys/block/vda/vda1/partition",
       {{"0 /boot", "1 /data", "_Total"},
        {"/boot|500", "/data|500", "_Total|1000"},
        {"/boot|1048576000|524288000", "/data|1048576000|524288000"},
        {"/dev/vda|Disk A|0|1|1048576", "/dev/vdb||1|1|2097152"}}},
      {"/sys/block/vda/vda1/dev",
       {{"0 /boot", "1 /data", "_Total"},
        {"/boot|500", "/data|500", "_Total|1000"},
        {"/boot|1048576000|524288000", "/data|1048576000|524288000"},
        {"/dev/vda|Disk A|0|1|1048576", "/dev/vdb||1|1|2097152"}}},
      {"/sys/block/vda/device",
       {{"0 /data", "_Total"},
        {"/data|500", "_Total|500"},
        {"/data|1048576000|524288000"},
        {"/dev/vdb||0|1|2097152"}}},
      {"/sys/block/vda/dev",
       {{"0 /data", "_Total"},
        {"/data|500", "_Total|500"},
        {"/data|1048576000|524288000"},
        {"/dev/vdb||0|1|2097152"}}},
      {"/sys/block/vda",
       {{"0 /data", "_Total"},
        {"/data|500", "_Total|500"},
        {"/data|1048576000|524288000"},
        {"/dev/vdb||0|1|2097152"}}},
      // Removed while its entries were listed: a disk that vanished too.
      {"/sys/block/vda",
       {{"0 /data", "_Total"},
        {"/data|500", "_Total|500"},
        {"/data|1048576000|524288000"},
        {"/dev/vdb||0|1|2097152"}},
       true},
      // No /sys (a container without it): no disk to tell of.
      {"/sys/block", {{"_Total"}, {"_Total|0"}, {}, {}}},
      // No mount table: disks without filesystems.
      {"/proc/self/mountinfo",
       {{"0", "1", "_Total"},
        {"_Total|0"},
        {},
        {"/dev/vda|Disk A|0|2|1048576", "/dev/vdb||1|0|2097152"}}},
      // Unmounted between mountinfo and statvfs: no space to tell, and no
      // figures of the file system beneath; the layout stays as read.
      {"/boot",
       {{"0 / /boot", "1 /data", "_Total"},
        {"/|500", "/data|500", "_Total|1000"},
        {"/|1048576000|524288000", "/data|1048576000|524288000"},
        {"/dev/vda|Disk A|0|2|1048576", "/dev/vdb||1|1|2097152"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + (c.listing ? " (listing)" : ""));
    EXPECT_EQ(StorageAnswers({{c.path, ENOENT, c.listing}}), c.want);
  }
}

// A filesystem this run may not reach (statvfs EACCES: a disk mounted below
// another user's directory) is left out of the two classes with free space,
// as one that vanished is, and the run logs one WARN line naming it and the
// reason, however many classes ask for it; the rest is answered.
TEST(ProcfsStorageClasses, UnreachableFilesystemIsLeftOutWithOneWarning) {
  const Answers without_boot = StorageAnswers("/boot", ENOENT);
  const Answers without_both = {{"0 / /boot", "1 /data", "_Total"},
                                {"/|500", "_Total|500"},
                                {"/|1048576000|524288000"},
                                {"/dev/vda|Disk A|0|2|1048576", "/dev/vdb||1|1|2097152"}};
  const std::string line = R"([0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} )"
                           R"(storage_classes\.cpp:[0-9]+: WARN   )";
  auto warns = [&](const char* at) {
    return line + "Filesystem " + at + " left out, this run may not reach it: statvfs \"ROOT" + at +
           "\": Permission denied\n";
  };
  const struct {
    const char* name;
    std::vector<Fault> faults;
    Answers want;
    std::string log;  // a regular expression
  } cases[] = {
      {"one", {{"/boot", EACCES}}, without_boot, warns("/boot")},
      {"two", {{"/boot", EACCES}, {"/data", EACCES}}, without_both, warns("/boot") + warns("/data")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = testsupport::MakeTempDir("procfs_storage_log");
    ASSERT_FALSE(dir.empty());
    logging::loggerFactoryImpl log;
    ASSERT_TRUE(log.Init({logging::kWarn, 10, 5, dir + "/plugin.log"}).ok());
    std::string text;
    EXPECT_EQ(StorageAnswers(c.faults, log, &text), c.want);
    EXPECT_TRUE(std::regex_match(text, std::regex(c.log))) << text;
    // A level below WARN silences the line, not the leaving out.
    logging::loggerFactoryImpl quiet;
    ASSERT_TRUE(quiet.Init({logging::kError, 10, 5, dir + "/quiet.log"}).ok());
    EXPECT_EQ(StorageAnswers(c.faults, quiet, &text), c.want);
    EXPECT_EQ(text, "");
    fs::remove_all(dir);
  }
}

// Each filesystem is statvfs'ed once per run and both classes with free
// space read that one result: a mount point unmounted, or whose directory
// closes to the run, after its first statvfs is answered whole by both,
// and nothing is logged. A filesystem out of reach from the start is left
// out of both with one statvfs.
TEST(ProcfsStorageClasses, EachFilesystemIsStatOncePerRun) {
  const Answers fine = StorageAnswers();
  const struct {
    const char* name;
    std::vector<Fault> faults;
    Answers want;
  } cases[] = {
      {"none", {}, fine},
      {"unmounted after the first", {{"/boot", ENOENT, false, true}}, fine},
      {"closed to the run after the first", {{"/boot", EACCES, false, true}}, fine},
      {"failing after the first", {{"/data", EIO, false, true}}, fine},
      {"out of reach from the start", {{"/boot", EACCES}}, StorageAnswers("/boot", ENOENT)},
      {"unmounted from the start", {{"/boot", ENOENT}}, StorageAnswers("/boot", ENOENT)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = testsupport::MakeTempDir("procfs_storage_once");
    ASSERT_FALSE(dir.empty());
    logging::loggerFactoryImpl log;
    ASSERT_TRUE(log.Init({logging::kWarn, 10, 5, dir + "/plugin.log"}).ok());
    std::string text;
    std::map<std::string, int> calls;
    EXPECT_EQ(StorageAnswers(c.faults, log, &text, &calls), c.want);
    for (const char* at : kMountPoints) EXPECT_EQ(calls[at], 1) << at;
    if (c.faults.empty() || c.faults[0].later) {
      EXPECT_EQ(text, "");
    }
    fs::remove_all(dir);
  }
}

}  // namespace
}  // namespace perfplugin::platform::procfs
