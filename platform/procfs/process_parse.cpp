// The pure pieces of the process class and its /proc reader.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <unordered_map>

#include "platform/procfs/counters.h"
#include "platform/procfs/file_dir.h"
#include "platform/procfs/process_classes.h"
#include "pluginlib/textutil/decimal.h"

namespace perfplugin::platform::procfs::process {
namespace {

// Splits the next blank-separated token off `s`.
std::string_view NextToken(std::string_view& s) {
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  std::size_t start = i;
  while (i < s.size() && s[i] != ' ' && s[i] != '\n') ++i;
  std::string_view tok = s.substr(start, i - start);
  s.remove_prefix(i);
  return tok;
}

bool U64(std::string_view tok, std::uint64_t* out) {
  Result<std::uint64_t> v = textutil::ParseUint64(tok);
  if (!v.ok()) return false;
  *out = *v;
  return true;
}

// Ticks over the window as a percentage of one CPU.
std::uint64_t CpuPercent(std::uint64_t ticks, const RowInputs& in) {
  if (in.elapsed_ns <= 0 || in.ticks_per_sec == 0) return 0;
  long double p = static_cast<long double>(ticks) * 100.0L * 1e9L /
                  (static_cast<long double>(in.ticks_per_sec) *
                   static_cast<long double>(in.elapsed_ns));
  return static_cast<std::uint64_t>(p);
}

constexpr long kProcSuperMagic = 0x9fa0;

}  // namespace

std::optional<ProcStat> ParseStat(std::string_view text) {
  ProcStat s;
  std::size_t open = text.find('(');
  std::size_t close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open)
    return std::nullopt;
  std::string_view pid = text.substr(0, open);
  while (!pid.empty() && pid.back() == ' ') pid.remove_suffix(1);
  Result<std::int32_t> p = textutil::ParseInt32(pid);
  if (!p.ok()) return std::nullopt;
  s.pid = *p;
  s.comm = std::string(text.substr(open + 1, close - open - 1));
  std::string_view rest = text.substr(close + 1);
  // Fields from 3 (state) on; field k is token k - 3.
  for (int field = 3; field <= 24; ++field) {
    std::string_view tok = NextToken(rest);
    if (tok.empty()) return std::nullopt;
    std::uint64_t* dst = nullptr;
    switch (field) {
      case 14: dst = &s.utime; break;
      case 15: dst = &s.stime; break;
      case 20: dst = &s.num_threads; break;
      case 22: dst = &s.starttime; break;
      case 23: dst = &s.vsize; break;
      case 24: dst = &s.rss; break;
      default: break;
    }
    if (dst != nullptr && !U64(tok, dst)) return std::nullopt;
  }
  return s;
}

std::optional<ProcStatm> ParseStatm(std::string_view text) {
  ProcStatm m;
  std::uint64_t* dst[] = {&m.size, &m.resident, &m.shared};
  for (std::uint64_t* d : dst) {
    std::string_view tok = NextToken(text);
    if (tok.empty() || !U64(tok, d)) return std::nullopt;
  }
  return m;
}

std::vector<ProcessRow> BuildProcessRows(const std::vector<ProcessSample>& samples,
                                         const std::vector<CpuBaseline>& baseline,
                                         const RowInputs& in) {
  std::vector<ProcessRow> rows;
  rows.reserve(samples.size() + 2);
  rows.push_back(ProcessRow{0, "Idle"});
  rows.push_back(ProcessRow{0, "_Total"});
  rows[0].PercentProcessorTime = CpuPercent(in.idle_ticks, in);
  // The two built-in rows come first, so a process of either name is
  // numbered after them.
  std::unordered_map<std::string, std::uint32_t> seen = {{"Idle", 1}, {"_Total", 1}};
  seen.reserve(samples.size() + 2);
  ProcessRow total{0, "_Total"};
  total.PercentProcessorTime = rows[0].PercentProcessorTime;
  for (const ProcessSample& p : samples) {
    ProcessRow r;
    r.IDProcess = static_cast<std::uint32_t>(p.stat.pid);
    std::uint32_t& count = seen[p.stat.comm];
    r.Name = count == 0 ? p.stat.comm : p.stat.comm + "#" + std::to_string(count);
    ++count;
    const std::uint64_t now = p.stat.utime + p.stat.stime;
    std::uint64_t before = 0;
    auto b = std::lower_bound(baseline.begin(), baseline.end(), p.stat.pid,
                              [](const CpuBaseline& c, std::int32_t pid) { return c.pid < pid; });
    if (b != baseline.end() && b->pid == p.stat.pid && b->starttime == p.stat.starttime)
      before = b->ticks;
    r.PercentProcessorTime = CpuPercent(Delta(before, now), in);
    r.HandleCount = p.handles;
    r.ThreadCount = Sat32(p.stat.num_threads);
    r.VirtualBytes = p.stat.vsize;
    r.WorkingSet = p.stat.rss * in.page_size;
    r.PrivateBytes = Delta(p.statm.shared, p.statm.resident) * in.page_size;
    r.WorkingSetPrivate = r.PrivateBytes;
    total.HandleCount = Sat32(std::uint64_t{total.HandleCount} + r.HandleCount);
    total.ThreadCount = Sat32(std::uint64_t{total.ThreadCount} + r.ThreadCount);
    total.PercentProcessorTime += r.PercentProcessorTime;
    total.PrivateBytes += r.PrivateBytes;
    total.VirtualBytes += r.VirtualBytes;
    total.WorkingSet += r.WorkingSet;
    total.WorkingSetPrivate += r.WorkingSetPrivate;
    rows.push_back(std::move(r));
  }
  rows[1] = std::move(total);
  return rows;
}

std::optional<std::uint64_t> CpuIdleTicks(std::string_view text) {
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (line.substr(0, 4) != "cpu ") continue;
    line.remove_prefix(4);
    // user nice system idle iowait ...
    std::uint64_t v[5];
    for (std::uint64_t& x : v) {
      std::string_view tok = NextToken(line);
      if (tok.empty() || !U64(tok, &x)) return std::nullopt;
    }
    return v[3] + v[4];
  }
  return std::nullopt;
}

ProcReader::ProcReader(const std::string& root) {
  dirfd_ = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirfd_ < 0) return;
  // Since Linux 6.2 the size of /proc/<pid>/fd is its number of open
  // descriptors: one call instead of reading the directory. Trusted only on
  // a real proc root that shows it for ourselves (we hold dirfd_ open).
  struct statfs fs;
  struct stat st;
  fd_size_is_count_ = ::fstatfs(dirfd_, &fs) == 0 && fs.f_type == kProcSuperMagic &&
                      ::fstatat(dirfd_, "self/fd", &st, 0) == 0 && st.st_size > 0;
}

ProcReader::~ProcReader() {
  if (dirfd_ >= 0) ::close(dirfd_);
}

std::optional<ProcStatm> ProcReader::ReadStatm(std::int32_t pid) {
  if (dirfd_ < 0) return std::nullopt;
  char path[kPidPathSize];
  PidPath(static_cast<std::uint32_t>(pid), "statm", path);
  ++calls_;
  int fd = ::openat(dirfd_, path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // statm is seven numbers: one read gets it whole.
  char buf[256];
  calls_ += 2;
  long n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  return ParseStatm(std::string_view(buf, static_cast<std::size_t>(n)));
}

std::uint32_t ProcReader::CountHandles(std::int32_t pid) {
  if (dirfd_ < 0) return 0;
  char path[kPidPathSize];
  PidPath(static_cast<std::uint32_t>(pid), "fd", path);
  ++calls_;
  if (fd_size_is_count_) {
    struct stat st;
    if (::fstatat(dirfd_, path, &st, 0) != 0 || st.st_size < 0) return 0;
    return Sat32(static_cast<std::uint64_t>(st.st_size));
  }
  int fd = ::openat(dirfd_, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::uint64_t count = 0;
  alignas(8) char buf[8192];
  for (;;) {
    ++calls_;
    long n = ::syscall(SYS_getdents64, fd, buf, sizeof buf);
    if (n <= 0) break;
    for (long off = 0; off < n;) {
      auto* d = reinterpret_cast<struct dirent64*>(buf + off);
      off += d->d_reclen;
      if (d->d_name[0] == '.' &&
          (d->d_name[1] == '\0' || (d->d_name[1] == '.' && d->d_name[2] == '\0')))
        continue;
      ++count;
    }
  }
  ++calls_;
  ::close(fd);
  return Sat32(count);
}

}  // namespace perfplugin::platform::procfs::process
