// The pure pieces of the process class and its /proc reader.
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
  // Only blanks are skipped, and a newline ends a token without being consumed. Once a line's end
  // is reached, every further call returns an empty token, which the callers treat as a missing
  // field.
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

}  // namespace

// Computed in long double because ticks × 100 × 1e9 overflows 64 bits long before the quotient
// does. For example, 10 ticks over 250 ms at 100 Hz gives 1e12 / 2.5e10 = 40. ToUint64 caps
// results that do not fit 64 bits at the largest value.
std::uint64_t CpuPercent(std::uint64_t ticks, std::int64_t elapsed_ns, std::uint64_t ticks_per_sec) {
  if (elapsed_ns <= 0 || ticks_per_sec == 0) return 0;
  return ToUint64(static_cast<long double>(ticks) * 100.0L * 1e9L /
                  (static_cast<long double>(ticks_per_sec) * static_cast<long double>(elapsed_ns)));
}

std::optional<ProcStat> ParseStat(std::string_view text) {
  ProcStat s;
  // Takes the first "(" and the last ")", so a name holding parentheses, such as "my (odd) name",
  // stays whole; a ")" before the "(" fails.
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
    // Unused fields only need to be present, so field 8 may read "-1".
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
  rows[0].PercentProcessorTime = CpuPercent(in.idle_ticks, in.idle_elapsed_ns, in.ticks_per_sec);
  // The two built-in rows come first, so a process of either name is
  // numbered after them.
  std::unordered_map<std::string, std::uint32_t> seen = {{"Idle", 1}, {"_Total", 1}};
  seen.reserve(samples.size() + 2);
  ProcessRow total{0, "_Total"};
  total.PercentProcessorTime = rows[0].PercentProcessorTime;
  for (const ProcessSample& p : samples) {
    ProcessRow r;
    r.IDProcess = static_cast<std::uint32_t>(p.stat.pid);
    // operator[] inserts a new name at 0, so its first row keeps the bare name and later ones get
    // "#1", "#2"; the two built-in names start at 1.
    std::uint32_t& count = seen[p.stat.comm];
    r.Name = count == 0 ? p.stat.comm : p.stat.comm + "#" + std::to_string(count);
    ++count;
    const std::uint64_t now = AddSat(p.stat.utime, p.stat.stime);
    // Since the first pass began, unless the first pass read this process.
    std::uint64_t before = 0;
    std::int64_t since = in.pass_start_ns;
    // Needs `baseline` sorted by pid. A matching pid with another starttime is a reused pid and
    // counts from 0 since pass_start_ns, like a new process.
    auto b = std::lower_bound(baseline.begin(), baseline.end(), p.stat.pid,
                              [](const CpuBaseline& c, std::int32_t pid) { return c.pid < pid; });
    if (b != baseline.end() && b->pid == p.stat.pid && b->starttime == p.stat.starttime) {
      before = b->ticks;
      since = b->ns;
    }
    // A total lower than the baseline's gives 0; for example, 9 ticks before and 5 now reads 0 %.
    r.PercentProcessorTime = CpuPercent(Delta(before, now), p.ns - since, in.ticks_per_sec);
    r.HandleCount = p.handles;
    r.ThreadCount = Sat32(p.stat.num_threads);
    r.VirtualBytes = p.stat.vsize;
    r.WorkingSet = MulSat(p.stat.rss, in.page_size);
    // Private memory is resident minus shared pages; for example, statm 10 resident and 4 shared
    // gives 6 pages.
    r.PrivateBytes = MulSat(Delta(p.statm.shared, p.statm.resident), in.page_size);
    r.WorkingSetPrivate = r.PrivateBytes;
    // Sums are widened to 64 bits and capped at 32, so a large total saturates instead of
    // wrapping.
    total.HandleCount = Sat32(std::uint64_t{total.HandleCount} + r.HandleCount);
    total.ThreadCount = Sat32(std::uint64_t{total.ThreadCount} + r.ThreadCount);
    total.PercentProcessorTime = AddSat(total.PercentProcessorTime, r.PercentProcessorTime);
    total.PrivateBytes = AddSat(total.PrivateBytes, r.PrivateBytes);
    total.VirtualBytes = AddSat(total.VirtualBytes, r.VirtualBytes);
    total.WorkingSet = AddSat(total.WorkingSet, r.WorkingSet);
    total.WorkingSetPrivate = AddSat(total.WorkingSetPrivate, r.WorkingSetPrivate);
    rows.push_back(std::move(r));
  }
  // The placeholder at index 1 keeps _Total second, and the sums replace it once every sample is
  // counted.
  rows[1] = std::move(total);
  return rows;
}

std::optional<std::uint64_t> CpuIdleTicks(std::string_view text) {
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // With no newline left, the last line takes the rest of the text.
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    // "cpu " with its blank matches only the aggregate line, not cpu0, cpu1 and so on.
    if (line.substr(0, 4) != "cpu ") continue;
    line.remove_prefix(4);
    // user nice system idle iowait ...
    std::uint64_t v[5];
    for (std::uint64_t& x : v) {
      std::string_view tok = NextToken(line);
      if (tok.empty() || !U64(tok, &x)) return std::nullopt;
    }
    // Index 3 is idle and index 4 is iowait; a line with fewer than five numbers gives nullopt.
    return v[3] + v[4];
  }
  return std::nullopt;
}

std::optional<std::uint32_t> HandlesFromSize(std::uint64_t size, bool is_proc) {
  if (!is_proc || size == 0) return std::nullopt;
  return Sat32(size);
}

Failure ProcReader::ReadStatm(std::uint32_t pid, ProcStatm* out) {
  char path[kPidPathSize];
  const std::size_t n = PidPath(pid, "statm", path);
  // calls_ counts the system calls this path makes, whether or not they succeed.
  calls_ += 3;  // open, read, close
  std::string text;
  if (Failure f = proc_.Read(std::string_view(path, n), &text)) return f;
  // A process that ended between the open and the read shows an empty file.
  std::optional<ProcStatm> m = ParseStatm(text);
  // Text that does not parse, including the empty file of a process that ended, is reported as
  // operation "read" with ESRCH.
  if (!m) return {"read", ESRCH};
  *out = *m;
  return {};
}

Failure ProcReader::CountHandles(std::uint32_t pid, std::uint32_t* out) {
  char path[kPidPathSize];
  const std::string_view rel(path, PidPath(pid, "fd", path));
  ++calls_;
  std::uint64_t size = 0;
  // A failed stat is returned as it is, and the caller decides whether the process is gone.
  if (Failure f = proc_.Size(rel, &size)) return f;
  if (std::optional<std::uint32_t> n = HandlesFromSize(size, proc_.is_proc())) {
    *out = *n;
    return {};
  }
  // Reached for a size of 0 or a non-proc tree, where the count is the directory's entries.
  calls_ += 3;  // open, getdents64 to the end, close
  std::uint64_t count = 0;
  if (Failure f = proc_.CountEntries(rel, &count)) return f;
  *out = Sat32(count);
  return {};
}

}  // namespace perfplugin::platform::procfs::process
