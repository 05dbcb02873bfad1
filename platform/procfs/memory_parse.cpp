/*
 * Turns /proc/meminfo and /proc/vmstat text into the figures of the memory classes. ParseMeminfo
 * and ParseVmstat go through the text line by line, keep only exact known keys and skip lines that
 * do not parse, so any field without a valid line stays 0. The *Of functions then build the WMI
 * structures: kilobytes become bytes with saturation, the load and the commit percentage are
 * computed in double, and the paging rates come from PerSecond and Sat32 in counters.h.
 */
#include "platform/procfs/memory_parse.h"

#include <cmath>
#include <limits>

#include "platform/procfs/counters.h"
#include "platform/procfs/text_lines.h"
#include "pluginlib/textutil/decimal.h"

namespace perfplugin::platform::procfs {

namespace {

// The number of `value` when it reads as digits, else nothing changes.
void ReadNumber(std::string_view value, std::uint64_t* out) {
  // ParseUint64 rejects signs, letters and values past 64 bits, as the tests show; the target then
  // keeps its earlier value, so a bad duplicate line leaves the earlier figure.
  Result<std::uint64_t> n = textutil::ParseUint64(value);
  if (n.ok()) *out = *n;
}

}  // namespace

Meminfo ParseMeminfo(std::string_view text) {
  Meminfo m;
  ForEachLine(text, [&m](std::string_view line) {
    // The key is everything before the first colon, untrimmed and case-sensitive, so "memtotal"
    // matches nothing.
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;
    std::string_view key = line.substr(0, colon);
    Tokens t(line.substr(colon + 1));
    std::string_view value = t.Next();
    std::string_view unit = t.Next();
    // Only a number followed by nothing or by exactly "kB" is accepted; any other unit or a third
    // token drops the line.
    if (!(unit.empty() || unit == "kB") || !t.Next().empty()) return;
    std::uint64_t* dst = nullptr;
    if (key == "MemTotal") dst = &m.MemTotal;
    else if (key == "MemAvailable") dst = &m.MemAvailable;
    else if (key == "SwapTotal") dst = &m.SwapTotal;
    else if (key == "SwapFree") dst = &m.SwapFree;
    else if (key == "CommitLimit") dst = &m.CommitLimit;
    else if (key == "Committed_AS") dst = &m.Committed_AS;
    else if (key == "SUnreclaim") dst = &m.SUnreclaim;
    if (dst != nullptr) ReadNumber(value, dst);
  });
  return m;
}

Vmstat ParseVmstat(std::string_view text) {
  Vmstat v;
  ForEachLine(text, [&v](std::string_view line) {
    // A vmstat line must be exactly two tokens; the key must match exactly, so "pgmajfault_x" is
    // ignored.
    Tokens t(line);
    std::string_view key = t.Next();
    std::string_view value = t.Next();
    if (!t.Next().empty()) return;
    if (key == "pgmajfault") ReadNumber(value, &v.pgmajfault);
    else if (key == "pswpout") ReadNumber(value, &v.pswpout);
  });
  return v;
}

std::uint64_t KilobytesToBytes(std::uint64_t kb) { return MulSat(kb, 1024); }

sysinfo::common::MemoryStatus MemoryStatusOf(const Meminfo& m) {
  sysinfo::common::MemoryStatus s;
  s.total_phys = KilobytesToBytes(m.MemTotal);
  s.avail_phys = KilobytesToBytes(m.MemAvailable);
  // The load is set only when there is a total and less than all of it is available. Example: 8
  // GiB with 3 GiB available gives 1 − 0.375 = 0.625, and lround(62.5) = 63.
  if (m.MemTotal > 0 && m.MemAvailable < m.MemTotal) {
    const double used = 1.0 - static_cast<double>(m.MemAvailable) / static_cast<double>(m.MemTotal);
    s.memory_load = static_cast<std::uint32_t>(std::lround(100.0 * used));
  }
  return s;
}

sysinfo::mem::Win32_OperatingSystem OperatingSystemOf(const Meminfo& m) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // Saturates at the 64-bit maximum instead of wrapping.
  auto sum = [](std::uint64_t a, std::uint64_t b) { return a > kMax - b ? kMax : a + b; };
  sysinfo::mem::Win32_OperatingSystem os;
  os.TotalVirtualMemorySize = sum(m.MemTotal, m.SwapTotal);
  os.FreeVirtualMemory = sum(m.MemAvailable, m.SwapFree);
  return os;
}

sysinfo::mem::Win32_PerfFormattedData_PerfOS_Memory MemoryCountersOf(const Meminfo& m,
                                                                      const Vmstat& before,
                                                                      const Vmstat& after,
                                                                      std::int64_t elapsed_ns) {
  sysinfo::mem::Win32_PerfFormattedData_PerfOS_Memory r;
  r.AvailableBytes = KilobytesToBytes(m.MemAvailable);
  r.CommittedBytes = KilobytesToBytes(m.Committed_AS);
  // Truncated, not rounded: 1000 of 3000 gives 33. An overcommitted machine (Committed_AS above
  // CommitLimit) is clamped to 100, and without a limit the field keeps its default.
  if (m.CommitLimit > 0) {
    const double pct =
        100.0 * static_cast<double>(m.Committed_AS) / static_cast<double>(m.CommitLimit);
    r.PercentCommittedBytesInUse = pct >= 100.0 ? 100 : static_cast<std::uint32_t>(pct);
  }
  r.FreeSystemPageTableEntries = 0;
  // Pages read in on major faults plus pages swapped out: the pages that
  // moved between memory and disk.
  // The rate of the summed counts, so that the fractions of the two rates
  // are not cut off separately.
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // A counter that went backwards between the readings counts as 0 rather than wrapping.
  auto delta = [](std::uint64_t b, std::uint64_t a) { return a > b ? a - b : 0; };
  const std::uint64_t faults = delta(before.pgmajfault, after.pgmajfault);
  const std::uint64_t pages_out = delta(before.pswpout, after.pswpout);
  // Example: 1 fault and 1 page out in 0.4 s sum to 2 pages, 5 per second; rating each first (2.5
  // and 2.5, truncated) would give 4.
  const std::uint64_t moved = faults > kMax - pages_out ? kMax : faults + pages_out;
  r.PagesPerSec = Sat32(PerSecond(moved, elapsed_ns));
  // The page-out rate alone, through counters.h's Delta: 1 page in 0.4 s gives 2.5, truncated to
  // 2; the tests show a counter that went backwards gives 0.
  const std::uint64_t out = PerSecond(Delta(before.pswpout, after.pswpout), elapsed_ns);
  r.PoolNonpagedBytes = KilobytesToBytes(m.SUnreclaim);
  r.PagesOutputPerSec = Sat32(out);
  return r;
}

}  // namespace perfplugin::platform::procfs
