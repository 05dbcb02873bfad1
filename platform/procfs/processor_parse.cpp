/*
 * Turns the text of /proc/stat, /proc/interrupts and the /sys CPU files into counters, then turns
 * two such readings into the processor rows. ParseStat and ParseInterrupts each fill one half of a
 * CpuSample. ProcessorRows takes a before and an after sample with a CpuTopology, subtracts them
 * counter by counter, and turns the tick deltas into percentages through SetPercentages: once for
 * each CPU, once for each package's pooled ticks and once for the "cpu" total line. The parsers
 * pass over what they cannot read rather than fail, so a bad line costs only its own figures.
 */
#include "platform/procfs/processor_parse.h"

#include <algorithm>
#include <set>
#include <string>

#include "platform/procfs/counters.h"
#include "platform/procfs/memory_parse.h"
#include "platform/procfs/text_lines.h"
#include "pluginlib/textutil/decimal.h"

namespace perfplugin::platform::procfs {

namespace {

using InfoRow = sysinfo::cpu::Win32_PerfFormattedData_Counters_ProcessorInformation;

// Bounds both the span of one range and the distinct CPUs of a whole list in ParseCpuList:
// "0-8191" (8192 numbers) passes, "0-8192" does not.
constexpr int kMaxListedCpus = 8192;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A CPU or package number: digits only, within the signed 32-bit range.
std::optional<int> Number(std::string_view text) {
  // The first-character check rejects empty text and any sign, so "-1" and "cpu+0" fail here.
  if (text.empty() || !IsDigit(text.front())) return std::nullopt;
  Result<std::int32_t> n = textutil::ParseInt32(text);
  if (!n.ok()) return std::nullopt;
  return *n;
}

// A tick or interrupt count; "-4" or a value past 64 bits gives nullopt.
std::optional<std::uint64_t> Count(std::string_view text) {
  Result<std::uint64_t> n = textutil::ParseUint64(text);
  if (!n.ok()) return std::nullopt;
  return *n;
}

// Reads up to eight columns in /proc/stat order; guest columns after steal stay unread. A missing
// column ends the loop and leaves 0, but a present column that is not a count drops the whole
// line.
std::optional<CpuTimes> ParseTimes(Tokens& t) {
  CpuTimes c;
  std::uint64_t* cols[] = {&c.user, &c.nice,    &c.system, &c.idle,
                           &c.iowait, &c.irq, &c.softirq, &c.steal};
  for (std::uint64_t* col : cols) {
    std::string_view w = t.Next();
    if (w.empty()) break;  // older kernels have fewer columns
    std::optional<std::uint64_t> n = Count(w);
    if (!n) return std::nullopt;
    *col = *n;
  }
  return c;
}

// Each column goes through Delta on its own, so one backwards counter (cpu3's idle in the tests)
// counts 0 without touching the others.
CpuTimes Deltas(const CpuTimes& b, const CpuTimes& a) {
  return CpuTimes{Delta(b.user, a.user),       Delta(b.nice, a.nice),
                  Delta(b.system, a.system),   Delta(b.idle, a.idle),
                  Delta(b.iowait, a.iowait),   Delta(b.irq, a.irq),
                  Delta(b.softirq, a.softirq), Delta(b.steal, a.steal)};
}

// Pools the deltas of a package's CPUs, so package percentages come from summed ticks, not from
// averaged CPU percentages.
CpuTimes Sum(const CpuTimes& x, const CpuTimes& y) {
  return CpuTimes{AddSat(x.user, y.user),       AddSat(x.nice, y.nice),
                  AddSat(x.system, y.system),   AddSat(x.idle, y.idle),
                  AddSat(x.iowait, y.iowait),   AddSat(x.irq, y.irq),
                  AddSat(x.softirq, y.softirq), AddSat(x.steal, y.steal)};
}

// Fills the percentage columns of `row` from the ticks spent between two
// readings.
void SetPercentages(const CpuTimes& d, InfoRow& row) {
  // The denominator is every column, steal included: user 50, nice 10, system 20, idle 10, iowait
  // 10 make 100.
  double total = 0;
  for (std::uint64_t v : {d.user, d.nice, d.system, d.idle, d.iowait, d.irq, d.softirq, d.steal})
    total += static_cast<double>(v);
  // With no ticks (or a non-finite total), no field of the row is written here.
  if (!(total > 0)) return;
  auto pct = [total](double ticks) -> double { return std::clamp(100.0 * ticks / total, 0.0, 100.0); };
  // iowait counts as idle and nice as user; busy is 100 minus the unrounded idle, so steal counts
  // as busy. With 20 idle of 150 ticks, idle 13.3 truncates to 13 and busy 86.7 to 86, so the two
  // need not add to 100.
  const double idle = pct(static_cast<double>(d.idle) + static_cast<double>(d.iowait));
  row.PercentUserTime = ToUint64(pct(static_cast<double>(d.user) + static_cast<double>(d.nice)));
  row.PercentPrivilegedTime = ToUint64(pct(static_cast<double>(d.system)));
  row.PercentInterruptTime = ToUint64(pct(static_cast<double>(d.irq)));
  row.PercentDPCTime = ToUint64(pct(static_cast<double>(d.softirq)));
  row.PercentIdleTime = ToUint64(idle);
  row.PercentProcessorTime = ToUint64(100.0 - idle);
  row.PercentPriorityTime = 0;
  row.DPCRate = 0;
}

std::uint64_t Lookup(const std::map<int, std::uint64_t>& m, int cpu) {
  auto it = m.find(cpu);
  return it == m.end() ? 0 : it->second;
}

}  // namespace

// The bare "cpu" key is matched first; otherwise it would reach Number with empty text and be
// lost. A repeated cpuN line replaces the earlier one.
StatText ParseStat(std::string_view text) {
  StatText s;
  ForEachLine(text, [&s](std::string_view line) {
    Tokens t(line);
    std::string_view key = t.Next();
    if (key == "cpu") {
      if (std::optional<CpuTimes> c = ParseTimes(t)) s.total = *c;
    } else if (key.starts_with("cpu")) {
      std::optional<int> n = Number(key.substr(3));
      if (!n) return;
      if (std::optional<CpuTimes> c = ParseTimes(t)) s.cpus[*n] = *c;
    } else if (key == "intr") {
      // Only the first number of "intr", the all-interrupts total, is kept.
      if (std::optional<std::uint64_t> n = Count(t.Next())) s.intr_total = *n;
    } else if (key == "procs_running") {
      if (std::optional<std::uint64_t> n = Count(t.Next())) s.procs_running = *n;
    }
  });
  return s;
}

// Any header token that is not "CPU" plus a number clears the columns, so every later line is
// skipped. A data line is buffered in counts and added only when all columns parse, so "ERR: 7"
// and "PIN: 5 5" add nothing; trailing text such as the controller name is never read.
std::map<int, std::uint64_t> ParseInterrupts(std::string_view text) {
  std::map<int, std::uint64_t> sums;
  std::vector<int> columns;
  std::vector<std::uint64_t> by_column;  // the sums, by header column
  std::vector<std::uint64_t> counts;     // one line's
  bool header = true;
  ForEachLine(text, [&](std::string_view line) {
    Tokens t(line);
    if (header) {
      header = false;
      for (std::string_view w = t.Next(); !w.empty(); w = t.Next()) {
        std::optional<int> n = w.starts_with("CPU") ? Number(w.substr(3)) : std::nullopt;
        if (!n) {  // not a header: nothing can be attributed
          columns.clear();
          return;
        }
        columns.push_back(*n);
      }
      by_column.assign(columns.size(), 0);
      return;
    }
    if (columns.empty()) return;
    std::string_view label = t.Next();
    // A label without its colon is no interrupt line.
    if (label.empty() || label.back() != ':') return;
    counts.clear();
    for (std::size_t i = 0; i < columns.size(); ++i) {
      std::optional<std::uint64_t> n = Count(t.Next());
      if (!n) return;  // not a per-CPU line
      counts.push_back(*n);
    }
    for (std::size_t i = 0; i < columns.size(); ++i) by_column[i] = AddSat(by_column[i], counts[i]);
  });
  // CPUs named in the header but without any full line still have a count.
  for (std::size_t i = 0; i < columns.size(); ++i)
    sums[columns[i]] = AddSat(sums[columns[i]], by_column[i]);
  return sums;
}

// Splits on commas, where each item is N or first-last. Empty or blank text is an empty list.
// ",0", "0-", "3-1" or a sign fails. The set sorts and drops duplicates: "3,1" gives {1, 3}.
std::optional<std::vector<int>> ParseCpuList(std::string_view text) {
  text = Trim(text);
  std::set<int> cpus;
  while (!text.empty()) {
    std::size_t comma = text.find(',');
    std::string_view item = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    if (comma != std::string_view::npos && text.empty()) return std::nullopt;  // "0,"
    std::size_t dash = item.find('-');
    std::optional<int> first = Number(item.substr(0, dash));
    std::optional<int> last =
        dash == std::string_view::npos ? first : Number(item.substr(dash + 1));
    if (!first || !last || *last < *first) return std::nullopt;
    // No kernel supports more CPUs than this; a longer list is not a CPU list.
    if (static_cast<std::int64_t>(*last) - *first >= kMaxListedCpus) return std::nullopt;
    // Breaking on c == last rather than looping while c <= last lets "2147483647" end without
    // incrementing past INT_MAX.
    for (int c = *first;; ++c) {
      cpus.insert(c);
      if (c == *last) break;
    }
    // "0-8190,9000" is 8192 CPUs and passes; "0-8191,9000" is 8193 and fails.
    if (cpus.size() > static_cast<std::size_t>(kMaxListedCpus)) return std::nullopt;
  }
  return std::vector<int>(cpus.begin(), cpus.end());
}

int ParsePackageId(std::string_view text) {
  std::optional<int> n = Number(Trim(text));
  return n ? *n : 0;
}

// Truncating division: 2400000 kHz is 2400 MHz, 999 kHz is 0, which the means treat as no
// frequency.
std::uint32_t ParseFrequencyMhz(std::string_view text) {
  std::optional<std::uint64_t> khz = Count(Trim(text));
  return khz ? Sat32(*khz / 1000) : 0;
}

std::vector<InfoRow> ProcessorRows(const CpuSample& before, const CpuSample& after,
                                   std::int64_t stat_ns, std::int64_t interrupts_ns,
                                   const CpuTopology& topo) {
  std::vector<InfoRow> rows;

  InfoRow total;
  total.Name = "_Total";
  SetPercentages(Deltas(before.stat.total, after.stat.total), total);
  // The machine-wide rate comes from /proc/stat's intr line and so uses stat_ns: 2000 interrupts
  // over 500,000,000 ns give 4000.
  total.InterruptsPerSec =
      Sat32(PerSecond(Delta(before.stat.intr_total, after.stat.intr_total), stat_ns));

  // The CPUs that get rows, grouped by package in CPU order.
  std::map<int, std::vector<int>> packages;
  for (int cpu : topo.online) {
    // An online CPU without a cpuN line in after gets no row; one without a package entry joins
    // package 0.
    if (!after.stat.cpus.contains(cpu)) continue;
    auto p = topo.package.find(cpu);
    packages[p == topo.package.end() ? 0 : p->second].push_back(cpu);
  }

  auto mhz_of = [&topo](int cpu) -> std::uint32_t {
    auto it = topo.mhz.find(cpu);
    return it == topo.mhz.end() ? 0 : it->second;
  };
  auto cpu_deltas = [&](int cpu) {
    const CpuTimes& a = after.stat.cpus.at(cpu);
    auto b = before.stat.cpus.find(cpu);
    // Without a before line the CPU is compared with itself, so all its deltas are 0.
    return Deltas(b == before.stat.cpus.end() ? a : b->second, a);
  };
  auto cpu_interrupts = [&](int cpu) -> std::uint64_t {
    if (!after.interrupts.contains(cpu)) return 0;
    std::uint64_t a = Lookup(after.interrupts, cpu);
    std::uint64_t b = before.interrupts.contains(cpu) ? Lookup(before.interrupts, cpu) : a;
    return Delta(b, a);
  };

  // The machine mean is over every reporting CPU, not over package means: 2000 and 3000 MHz in
  // package 0 and none in package 1 give 2500 for package 0 and the total.
  std::uint64_t mhz_sum = 0, mhz_count = 0;
  std::vector<InfoRow> package_rows;
  std::vector<std::pair<int, InfoRow>> cpu_rows;  // CPU number, row
  for (const auto& [package, cpus] : packages) {
    InfoRow prow;
    prow.Name = std::to_string(package) + ",_Total";
    CpuTimes ticks;
    std::uint64_t interrupts = 0, pkg_mhz_sum = 0, pkg_mhz_count = 0;
    for (int cpu : cpus) {
      InfoRow row;
      row.Name = std::to_string(package) + "," + std::to_string(cpu);
      const CpuTimes d = cpu_deltas(cpu);
      SetPercentages(d, row);
      const std::uint64_t n = cpu_interrupts(cpu);
      row.InterruptsPerSec = Sat32(PerSecond(n, interrupts_ns));
      row.ProcessorFrequency = mhz_of(cpu);
      // 0 MHz is left out of both means, so a CPU without cpufreq does not pull them down.
      if (row.ProcessorFrequency > 0) {
        pkg_mhz_sum += row.ProcessorFrequency;
        ++pkg_mhz_count;
      }
      ticks = Sum(ticks, d);
      interrupts = AddSat(interrupts, n);
      cpu_rows.emplace_back(cpu, std::move(row));
    }
    // cpu0's 100 ticks and cpu3's 50 pool to 150, of which 100 are user: 66 %, not the 70 % mean
    // of 60 and 80.
    SetPercentages(ticks, prow);
    prow.InterruptsPerSec = Sat32(PerSecond(interrupts, interrupts_ns));
    // A package's and the machine's frequency: the mean of the CPUs that
    // report one.
    prow.ProcessorFrequency =
        pkg_mhz_count == 0 ? 0 : static_cast<std::uint32_t>(pkg_mhz_sum / pkg_mhz_count);
    mhz_sum += pkg_mhz_sum;
    mhz_count += pkg_mhz_count;
    package_rows.push_back(std::move(prow));
  }
  total.ProcessorFrequency = mhz_count == 0 ? 0 : static_cast<std::uint32_t>(mhz_sum / mhz_count);

  rows.reserve(1 + package_rows.size() + cpu_rows.size());
  rows.push_back(std::move(total));
  for (InfoRow& r : package_rows) rows.push_back(std::move(r));
  // CPU order across packages.
  std::stable_sort(cpu_rows.begin(), cpu_rows.end(),
                   [](const auto& x, const auto& y) { return x.first < y.first; });
  // CPU rows were built package by package; the sort above gives "0,0", "1,1", "0,3".
  for (auto& [cpu, r] : cpu_rows) rows.push_back(std::move(r));
  return rows;
}

sysinfo::cpu::Win32_PerfFormattedData_PerfOS_System SystemRowOf(std::uint64_t processes,
                                                                const StatText& now,
                                                                std::size_t online_cpus) {
  sysinfo::cpu::Win32_PerfFormattedData_PerfOS_System r;
  r.Processes = Sat32(processes);
  // Compared before subtracting, so the unsigned result never wraps: 9 running on 4 CPUs gives 5,
  // 3 gives 0.
  r.ProcessorQueueLength = Sat32(
      now.procs_running > online_cpus ? now.procs_running - online_cpus : 0);
  return r;
}

}  // namespace perfplugin::platform::procfs
