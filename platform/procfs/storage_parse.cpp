// The pure pieces of the storage classes: parsers, layout and counters.
#include <algorithm>
#include <map>
#include <utility>

#include "platform/procfs/counters.h"
#include "platform/procfs/storage_classes.h"
#include "pluginlib/textutil/decimal.h"

namespace perfplugin::platform::procfs::storage {
namespace {

// The fields of one line, split at runs of blanks and tabs.
std::vector<std::string_view> Fields(std::string_view line) {
  // Collects each run of characters other than blank and tab as one field; a line of blanks alone
  // yields no fields, and leading or trailing blanks never produce an empty field.
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// Calls f(line) for every line of `text`, the last one also without a line
// feed.
template <typename F>
void ForEachLine(std::string_view text, F&& f) {
  // A final line feed leaves an empty rest and ends the loop, so no empty line follows it; an
  // empty line inside the text is still passed to f as an empty view.
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    f(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

// Any text the decimal parser rejects gives no value, so callers drop the whole line or device
// number rather than guess.
std::optional<std::uint64_t> U64(std::string_view s) {
  Result<std::uint64_t> v = textutil::ParseUint64(s);
  if (!v.ok()) return std::nullopt;
  return *v;
}

std::optional<std::uint32_t> U32(std::string_view s) {
  std::optional<std::uint64_t> v = U64(s);
  // Values above 32 bits are refused, not truncated: "4294967295" is kept, "4294967296" fails.
  if (!v || *v > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

// 100 × busy / elapsed, clamped to 100.
std::uint64_t Percent(std::uint64_t busy_ms, std::int64_t elapsed_ns) {
  // busy_ms × 1e8 / elapsed_ns is 100 × busy in ns over elapsed in ns; 200 ms busy over
  // 250,000,000 ns gives 80, while 5000 ms gives 2000 and is clamped to 100.
  return std::min<std::uint64_t>(
      100, ToUint64(static_cast<long double>(busy_ms) * 1e8L / static_cast<long double>(elapsed_ns)));
}

}  // namespace

std::optional<DevNo> ParseDevNo(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::optional<std::uint32_t> major = U32(text.substr(0, colon));
  std::optional<std::uint32_t> minor = U32(text.substr(colon + 1));
  if (!major || !minor) return std::nullopt;
  return DevNo{*major, *minor};
}

std::vector<MountEntry> ParseMountInfo(std::string_view text) {
  std::vector<MountEntry> out;
  ForEachLine(text, [&](std::string_view line) {
    std::vector<std::string_view> f = Fields(line);
    // id parent major:minor root mount-point options [optional...] - type source super
    if (f.size() < 9) return;
    // Optional fields may follow field 5 in any number, so the separator is searched from 6; in
    // "... rw,relatime shared:2 master:1 - xfs ..." it is at 8 and the type at 9.
    std::size_t sep = 6;
    while (sep < f.size() && f[sep] != "-") ++sep;
    // A line without "-", or with nothing after it, has no type and is skipped; the device is
    // checked only after this, and a malformed one also skips the line.
    if (sep + 1 >= f.size()) return;
    std::optional<DevNo> dev = ParseDevNo(f[2]);
    if (!dev) return;
    std::string source = sep + 2 < f.size() ? std::string(f[sep + 2]) : std::string();
    // The mount point and root are kept as written, with their octal escapes; UnescapeMountPath
    // turns them into paths where needed.
    out.push_back(MountEntry{*dev, std::string(f[3]), std::string(f[4]), std::string(f[sep + 1]),
                             std::move(source)});
  });
  return out;
}

std::string UnescapeMountPath(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    // Only a backslash with three more characters after it can start an escape, so a cut escape
    // such as "\04" at the end stays literal.
    if (field[i] == '\\' && i + 3 < field.size()) {
      char a = field[i + 1], b = field[i + 2], c = field[i + 3];
      // A first digit of 0 to 3 keeps the value at most 255; "\040" gives 32, a blank, while
      // "\400" and "\048" are copied unchanged.
      if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
        out.push_back(static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0')));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

bool IsNetworkOrPseudoFs(std::string_view fstype) {
  static constexpr std::string_view kTypes[] = {
      "nfs",      "nfs4",      "cifs",     "smb3",      "smbfs",     "ncpfs",    "afs",
      "ceph",     "glusterfs", "lustre",   "9p",        "fuse.sshfs", "fuse.glusterfs",
      "fuse.ceph", "davfs",    "proc",     "sysfs",     "devtmpfs",  "devpts",   "tmpfs",
      "ramfs",    "cgroup",    "cgroup2",  "debugfs",   "tracefs",   "securityfs", "pstore",
      "bpf",      "autofs",    "mqueue",   "hugetlbfs", "configfs",  "fusectl",  "binfmt_misc",
      "efivarfs", "overlay",   "squashfs", "nsfs",      "rpc_pipefs"};
  // Exact comparison only: "nfsd" is not matched by "nfs", nor any other "fuse." type by the fuse
  // entries listed.
  return std::find(std::begin(kTypes), std::end(kTypes), fstype) != std::end(kTypes);
}

std::vector<DiskStat> ParseDiskstats(std::string_view text) {
  std::vector<DiskStat> out;
  ForEachLine(text, [&](std::string_view line) {
    std::vector<std::string_view> f = Fields(line);
    // Major, minor, name and the eleven classic counters; fields after them are ignored.
    if (f.size() < 14) return;
    std::optional<std::uint32_t> major = U32(f[0]);
    std::optional<std::uint32_t> minor = U32(f[1]);
    // The counters in order are reads, reads merged, sectors read, ms reading, writes, writes
    // merged, sectors written, ms writing, in flight, io ticks and weighted ms; the two merged
    // counts at 1 and 5 are not kept.
    std::uint64_t v[11];
    for (int i = 0; i < 11; ++i) {
      std::optional<std::uint64_t> n = U64(f[3 + i]);
      // One counter that does not parse, such as "-11" or a value past 64 bits, drops the whole
      // line rather than giving a partial device.
      if (!n) return;
      v[i] = *n;
    }
    if (!major || !minor) return;
    DiskStat s;
    s.dev = DevNo{*major, *minor};
    s.name = std::string(f[2]);
    s.reads = v[0];
    s.sectors_read = v[2];
    s.ms_reading = v[3];
    s.writes = v[4];
    s.sectors_written = v[6];
    s.ms_writing = v[7];
    s.in_flight = v[8];
    s.io_ticks_ms = v[9];
    s.weighted_ms = v[10];
    out.push_back(std::move(s));
  });
  return out;
}

DiskDeltas DeltasOf(const DiskStat* before, const DiskStat& after) {
  DiskDeltas d;
  // In-flight is a current queue, not a counter, so it is taken from the new sample even without a
  // baseline; with a null baseline every other delta stays zero.
  d.in_flight = after.in_flight;
  if (before == nullptr) return d;
  d.reads = Delta(before->reads, after.reads);
  d.writes = Delta(before->writes, after.writes);
  // Sector counts are in 512-byte units whatever the device's sector size.
  d.read_bytes = MulSat(Delta(before->sectors_read, after.sectors_read), 512);
  d.write_bytes = MulSat(Delta(before->sectors_written, after.sectors_written), 512);
  d.read_ms = Delta(before->ms_reading, after.ms_reading);
  d.write_ms = Delta(before->ms_writing, after.ms_writing);
  d.busy_ms = Delta(before->io_ticks_ms, after.io_ticks_ms);
  d.queued_ms = Delta(before->weighted_ms, after.weighted_ms);
  return d;
}

DiskDeltas Sum(const std::vector<DiskDeltas>& rows) {
  DiskDeltas t;
  for (const DiskDeltas& d : rows) {
    // Each total saturates, so several huge devices never wrap to a small sum; an empty list gives
    // all-zero deltas.
    t.reads = AddSat(t.reads, d.reads);
    t.writes = AddSat(t.writes, d.writes);
    t.read_bytes = AddSat(t.read_bytes, d.read_bytes);
    t.write_bytes = AddSat(t.write_bytes, d.write_bytes);
    t.read_ms = AddSat(t.read_ms, d.read_ms);
    t.write_ms = AddSat(t.write_ms, d.write_ms);
    t.busy_ms = AddSat(t.busy_ms, d.busy_ms);
    t.queued_ms = AddSat(t.queued_ms, d.queued_ms);
    t.in_flight = AddSat(t.in_flight, d.in_flight);
  }
  return t;
}

DiskCounters CountersOf(const DiskDeltas& d, std::int64_t elapsed_ns) {
  DiskCounters c;
  // Set before the window check so a zero or negative window still reports the queue while every
  // rate stays zero.
  c.CurrentDiskQueueLength = Sat32(d.in_flight);
  if (elapsed_ns <= 0) return c;
  const std::uint64_t ops = AddSat(d.reads, d.writes);
  const std::uint64_t bytes = AddSat(d.read_bytes, d.write_bytes);
  const long double elapsed_ms = static_cast<long double>(elapsed_ns) / 1e6L;
  // Integer division, truncated; a window with no operations gives 0 rather than dividing by zero.
  auto per_op = [](std::uint64_t n, std::uint64_t ops) { return ops == 0 ? 0 : n / ops; };

  c.DiskReadsPerSec = Sat32(PerSecond(d.reads, elapsed_ns));
  c.DiskWritesPerSec = Sat32(PerSecond(d.writes, elapsed_ns));
  c.DiskTransfersPerSec = Sat32(PerSecond(ops, elapsed_ns));
  c.DiskReadBytesPerSec = PerSecond(d.read_bytes, elapsed_ns);
  c.DiskWriteBytesPerSec = PerSecond(d.write_bytes, elapsed_ns);
  c.DiskBytesPerSec = PerSecond(bytes, elapsed_ns);
  c.AvgDiskBytesPerRead = per_op(d.read_bytes, d.reads);
  c.AvgDiskBytesPerWrite = per_op(d.write_bytes, d.writes);
  c.AvgDiskBytesPerTransfer = per_op(bytes, ops);
  // Whole seconds per operation: what the 32-bit counter type holds.
  c.AvgDiskSecPerRead = Sat32(per_op(d.read_ms, d.reads) / 1000);
  c.AvgDiskSecPerWrite = Sat32(per_op(d.write_ms, d.writes) / 1000);
  c.AvgDiskSecPerTransfer = Sat32(per_op(AddSat(d.read_ms, d.write_ms), ops) / 1000);
  // Milliseconds spent over window milliseconds: 5000 ms of writing over a 250 ms window is a
  // queue of 20, 125 ms of reading is 0.5 and becomes 0.
  c.AvgDiskReadQueueLength = ToUint64(d.read_ms / elapsed_ms);
  c.AvgDiskWriteQueueLength = ToUint64(d.write_ms / elapsed_ms);
  c.AvgDiskQueueLength = ToUint64(d.queued_ms / elapsed_ms);
  c.PercentDiskReadTime = Percent(d.read_ms, elapsed_ns);
  c.PercentDiskWriteTime = Percent(d.write_ms, elapsed_ns);
  c.PercentDiskTime = Percent(d.busy_ms, elapsed_ns);
  // PercentDiskTime is clamped to 100 by Percent, so this cannot go below zero.
  c.PercentIdleTime = 100 - c.PercentDiskTime;
  return c;
}

DiskCounters DiskCountersOver(const DiskStat* before, const DiskStat& after,
                              std::int64_t elapsed_ns) {
  return CountersOf(DeltasOf(before, after), elapsed_ns);
}

DiskCounters TotalOf(const std::vector<DiskDeltas>& rows, std::int64_t elapsed_ns) {
  if (rows.empty()) return DiskCounters{};
  // Rates and per-operation averages come from the summed deltas, so 3584 and 1024 bytes over 4
  // reads give 1152 per read, not an average of each device's truncated average.
  DiskCounters t = CountersOf(Sum(rows), elapsed_ns);
  // The percentages are the devices' own, averaged.
  std::uint64_t pr = 0, pw = 0, pd = 0;
  for (const DiskDeltas& d : rows) {
    const DiskCounters c = CountersOf(d, elapsed_ns);
    pr += c.PercentDiskReadTime;
    pw += c.PercentDiskWriteTime;
    pd += c.PercentDiskTime;
  }
  // Device percentages 80 and 0 average to 40, leaving 60 idle; the division truncates.
  t.PercentDiskReadTime = pr / rows.size();
  t.PercentDiskWriteTime = pw / rows.size();
  t.PercentDiskTime = pd / rows.size();
  t.PercentIdleTime = 100 - t.PercentDiskTime;
  return t;
}

std::vector<DiskLayout> BuildStorageLayout(std::vector<BlockDisk> disks,
                                           const std::vector<MountEntry>& mounts) {
  // Indexes follow name order, not the order given: nvme0n1, sda and sdb become 0, 1 and 2.
  std::sort(disks.begin(), disks.end(),
            [](const BlockDisk& a, const BlockDisk& b) { return a.name < b.name; });
  std::vector<DiskLayout> out;
  out.reserve(disks.size());
  for (std::size_t i = 0; i < disks.size(); ++i)
    out.push_back(DiskLayout{static_cast<std::uint32_t>(i), std::move(disks[i]), {}});

  // A mount's block device. Some filesystems (btrfs) show a device number
  // of their own (major 0) in mountinfo; their source names the device.
  auto device = [&](const MountEntry& m) -> DevNo {
    // Only a major-0 device whose source begins with "/dev/" is looked up by name among disks and
    // partitions; a source that names none of them, or is no device, keeps its major-0 number and
    // later finds no owner.
    if (m.dev.major != 0 || !m.source.starts_with("/dev/")) return m.dev;
    std::string_view name = std::string_view(m.source).substr(5);
    for (const DiskLayout& d : out) {
      if (d.disk.name == name) return d.disk.dev;
      for (const BlockPartition& p : d.disk.partitions)
        if (p.name == name) return p.dev;
    }
    return m.dev;
  };

  // Which disk a device belongs to.
  auto owner = [&](const DevNo& dev) -> DiskLayout* {
    // Major 0 is never a block device here, so such mounts belong to no disk.
    if (dev.major == 0) return nullptr;  // no block device: network or pseudo
    for (DiskLayout& d : out) {
      if (d.disk.dev == dev) return &d;
      for (const BlockPartition& p : d.disk.partitions)
        if (p.dev == dev) return &d;
    }
    return nullptr;
  };

  // A mount point mounted again is hidden by the later mount.
  std::vector<const MountEntry*> visible;
  // Every later mount on the same mount point hides the earlier one; a tmpfs over a disk's mount
  // point thus hides it and is itself skipped as pseudo below.
  for (std::size_t i = 0; i < mounts.size(); ++i) {
    bool hidden = false;
    for (std::size_t j = i + 1; j < mounts.size() && !hidden; ++j)
      hidden = mounts[j].mount_point == mounts[i].mount_point;
    if (!hidden) visible.push_back(&mounts[i]);
  }

  // One mount per filesystem: its first mount of "/", else its first mount.
  std::vector<const MountEntry*> chosen;
  for (const MountEntry* m : visible) {
    // Network and pseudo types and devices of no listed disk are dropped before a mount is chosen.
    if (IsNetworkOrPseudoFs(m->fstype) || owner(device(*m)) == nullptr) continue;
    auto same = std::find_if(chosen.begin(), chosen.end(),
                             [&](const MountEntry* c) { return device(*c) == device(*m); });
    // A bind mount of a subdirectory seen first is replaced by the filesystem's first mount of its
    // root; when no mount has root "/", as with btrfs subvolumes, the first one stays.
    if (same == chosen.end()) {
      chosen.push_back(m);
    } else if ((*same)->root != "/" && m->root == "/") {
      *same = m;
    }
  }
  // Mount order: `chosen` may hold a later mount in an earlier slot.
  std::stable_sort(chosen.begin(), chosen.end(),
                   [](const MountEntry* a, const MountEntry* b) { return a < b; });
  // owner() cannot be null here, since each chosen mount passed the owner check; the stored device
  // is the resolved one, so a btrfs filesystem carries its partition's number.
  for (const MountEntry* m : chosen) {
    const DevNo dev = device(*m);
    owner(dev)->filesystems.push_back(Filesystem{m->mount_point, UnescapeMountPath(m->mount_point), dev});
  }
  return out;
}

std::string PhysicalDiskName(const DiskLayout& disk) {
  std::string name = std::to_string(disk.index);
  // The escaped mount points are joined with single blanks, so a blank inside a path stays "\040":
  // "1 / /mnt/my\040data".
  for (const Filesystem& fs : disk.filesystems) name.append(" ").append(fs.name);
  return name;
}

std::uint32_t PartitionCount(const DiskLayout& disk) {
  std::uint32_t n = static_cast<std::uint32_t>(disk.disk.partitions.size());
  // A filesystem on the whole-disk device counts as one more partition: sdb with no partitions and
  // /data on it gives 1.
  for (const Filesystem& fs : disk.filesystems)
    if (fs.dev == disk.disk.dev) ++n;
  return n;
}

std::string TrimModel(std::string_view text) {
  // Spaces, tabs, line feeds and carriage returns are stripped from both ends; an all-blank model
  // gives "".
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

}  // namespace perfplugin::platform::procfs::storage
