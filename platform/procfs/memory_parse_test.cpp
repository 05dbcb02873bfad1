/*
 * Tests the memory parsers and formulas on literal text and hand-set structures, with no file
 * access. The parser cases check which lines count and which are skipped, and that a text cut at
 * any byte never yields a wrong figure. The formula cases check byte conversion, rounding and
 * truncation, saturation at 64 and 32 bits, and the paging rates over a window, including counters
 * that go backwards.
 */
#include "platform/procfs/memory_parse.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "platform/procfs/counters.h"

namespace perfplugin::platform::procfs {
namespace {

constexpr std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();

// Captured from a 16 GB machine (shortened).
constexpr std::string_view kMeminfo =
    "MemTotal:       16318412 kB\n"
    "MemFree:         1204332 kB\n"
    "MemAvailable:    9876543 kB\n"
    "Buffers:          401232 kB\n"
    "SwapCached:            0 kB\n"
    "SwapTotal:       2097148 kB\n"
    "SwapFree:        2000000 kB\n"
    "SUnreclaim:       198765 kB\n"
    "CommitLimit:    10256352 kB\n"
    "Committed_AS:   12820440 kB\n"
    "HugePages_Total:       0\n"
    "Hugepagesize:       2048 kB\n";

// Lines that are not used (MemFree, Buffers, Hugepagesize) leave no trace, and HugePages_Total,
// which has no unit, is not a key of Meminfo.
TEST(ParseMeminfo, ReadsTheFiguresTheClassesUse) {
  Meminfo m = ParseMeminfo(kMeminfo);
  EXPECT_EQ(m.MemTotal, 16318412u);
  EXPECT_EQ(m.MemAvailable, 9876543u);
  EXPECT_EQ(m.SwapTotal, 2097148u);
  EXPECT_EQ(m.SwapFree, 2000000u);
  EXPECT_EQ(m.SUnreclaim, 198765u);
  EXPECT_EQ(m.CommitLimit, 10256352u);
  EXPECT_EQ(m.Committed_AS, 12820440u);
}

TEST(ParseMeminfo, WithoutSwapLinesSwapIsZero) {
  Meminfo m = ParseMeminfo(
      "MemTotal:        2000000 kB\n"
      "MemAvailable:    1500000 kB\n");
  EXPECT_EQ(m.SwapTotal, 0u);
  EXPECT_EQ(m.SwapFree, 0u);
  sysinfo::mem::Win32_OperatingSystem os = OperatingSystemOf(m);
  EXPECT_EQ(os.TotalVirtualMemorySize, 2000000u);
  EXPECT_EQ(os.FreeVirtualMemory, 1500000u);
}

// A rejected line leaves MemTotal at 0 unless an earlier valid line set it; the last valid line
// wins.
TEST(ParseMeminfo, LinesThatDoNotReadAsNumbersArePassedOver) {
  struct Case {
    const char* name;
    const char* text;
    std::uint64_t want;
  } cases[] = {
      {"plain", "MemTotal: 5 kB\n", 5},
      {"no unit", "MemTotal: 5\n", 5},
      {"no line feed", "MemTotal: 5 kB", 5},
      {"carriage return", "MemTotal: 5 kB\r\n", 5},
      {"largest", "MemTotal: 18446744073709551615 kB\n", kMax64},
      {"just past 64 bits", "MemTotal: 18446744073709551616 kB\n", 0},
      {"sign", "MemTotal: +5 kB\n", 0},
      {"negative", "MemTotal: -5 kB\n", 0},
      {"letters", "MemTotal: 5x kB\n", 0},
      {"other unit", "MemTotal: 5 MB\n", 0},
      {"extra word", "MemTotal: 5 kB x\n", 0},
      {"no colon", "MemTotal 5 kB\n", 0},
      {"no value", "MemTotal:\n", 0},
      {"key differs in case", "memtotal: 5 kB\n", 0},
      {"later line wins", "MemTotal: 5 kB\nMemTotal: 7 kB\n", 7},
      {"bad later line keeps earlier", "MemTotal: 5 kB\nMemTotal: x kB\n", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseMeminfo(c.text).MemTotal, c.want);
  }
}

// A cut inside a number leaves a leading part of its digits. A cut inside the key, or inside "kB"
// (which leaves the unit "k"), drops the line, so the field reads 0. Any other value would be
// wrong.
TEST(ParseMeminfo, TextCutAtEveryByte) {
  const Meminfo full = ParseMeminfo(kMeminfo);
  auto is_prefix_or_zero = [](std::uint64_t got, std::uint64_t want) {
    if (got == 0) return true;
    std::string g = std::to_string(got), w = std::to_string(want);
    return w.compare(0, g.size(), g) == 0;
  };
  for (std::size_t n = 0; n <= kMeminfo.size(); ++n) {
    SCOPED_TRACE(n);
    Meminfo m = ParseMeminfo(kMeminfo.substr(0, n));
    EXPECT_TRUE(is_prefix_or_zero(m.MemTotal, full.MemTotal));
    EXPECT_TRUE(is_prefix_or_zero(m.MemAvailable, full.MemAvailable));
    EXPECT_TRUE(is_prefix_or_zero(m.SwapTotal, full.SwapTotal));
    EXPECT_TRUE(is_prefix_or_zero(m.SwapFree, full.SwapFree));
    EXPECT_TRUE(is_prefix_or_zero(m.Committed_AS, full.Committed_AS));
  }
}

TEST(ParseVmstat, ReadsThePagingCounters) {
  Vmstat v = ParseVmstat(
      "nr_free_pages 301083\n"
      "pgmajfault 52311\n"
      "pswpin 17\n"
      "pswpout 4242\n"
      "pgmajfault_x 9\n");
  EXPECT_EQ(v.pgmajfault, 52311u);
  EXPECT_EQ(v.pswpout, 4242u);
  // An extra token, a sign or a missing value each leave the counter at 0; a final line without a
  // line feed still counts.
  EXPECT_EQ(ParseVmstat("pswpout 12 extra\n").pswpout, 0u);
  EXPECT_EQ(ParseVmstat("pswpout -12\n").pswpout, 0u);
  EXPECT_EQ(ParseVmstat("pswpout").pswpout, 0u);
  EXPECT_EQ(ParseVmstat("pswpout 1").pswpout, 1u);
}

TEST(MemoryStatusOf, BytesAndRoundedLoad) {
  struct Case {
    const char* name;
    std::uint64_t total_kb, avail_kb;
    std::uint32_t load;
  } cases[] = {
      // 8 GiB with 3 GiB available: 62.5 % rounds up.
      {"8 GiB, 3 available", 8u << 20, 3u << 20, 63},
      {"all available", 1000, 1000, 0},
      {"none available", 1000, 0, 100},
      {"more available than total", 1000, 2000, 0},
      {"no total", 0, 0, 0},
      {"rounds down", 1000, 996, 0},
      {"rounds half up", 1000, 995, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Meminfo m;
    m.MemTotal = c.total_kb;
    m.MemAvailable = c.avail_kb;
    sysinfo::common::MemoryStatus s = MemoryStatusOf(m);
    EXPECT_EQ(s.total_phys, c.total_kb * 1024);
    EXPECT_EQ(s.avail_phys, c.avail_kb * 1024);
    EXPECT_EQ(s.memory_load, c.load);
  }
}

TEST(KilobytesToBytes, SaturatesInsteadOfWrapping) {
  EXPECT_EQ(KilobytesToBytes(0), 0u);
  EXPECT_EQ(KilobytesToBytes(kMax64 / 1024), (kMax64 / 1024) * 1024);
  // One more kilobyte than fits after multiplying by 1024 saturates at the 64-bit maximum.
  EXPECT_EQ(KilobytesToBytes(kMax64 / 1024 + 1), kMax64);
}

TEST(OperatingSystemOf, SumsSaturate) {
  Meminfo m;
  m.MemTotal = kMax64 - 1;
  m.SwapTotal = 2;
  m.MemAvailable = 3;
  m.SwapFree = 4;
  sysinfo::mem::Win32_OperatingSystem os = OperatingSystemOf(m);
  // kMax64 − 1 plus 2 passes 64 bits and saturates; the free sum 3 + 4 is plain.
  EXPECT_EQ(os.TotalVirtualMemorySize, kMax64);
  EXPECT_EQ(os.FreeVirtualMemory, 7u);
}

TEST(PerSecond, Edges) {
  struct Case {
    const char* name;
    std::uint64_t before, after;
    std::int64_t elapsed_ns;
    std::uint64_t want;
  } cases[] = {
      {"plain", 100, 350, 250'000'000, 1000},
      {"truncated", 0, 1, 300'000'000, 3},
      {"a third of a second", 0, 1, 333'333'333, 3},
      {"unchanged", 7, 7, 250'000'000, 0},
      {"went backwards", 500, 100, 250'000'000, 0},
      {"no time", 0, 100, 0, 0},
      {"negative time", 0, 100, -1, 0},
      {"just below 2^64 per second", 0, kMax64, 1'000'000'000, kMax64},
      {"beyond 64 bits", 0, kMax64, 1'000'000, kMax64},
      {"beyond 64 bits in 1 ns", 0, kMax64, 1, kMax64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PerSecond(Delta(c.before, c.after), c.elapsed_ns), c.want);
  }
  // ToUint64 clamps to 0..kMax64, truncates fractions, and takes NaN to 0 and infinity to the
  // maximum.
  EXPECT_EQ(ToUint64(18446744073709551615.0L), kMax64);
  EXPECT_EQ(ToUint64(-1.0L), 0u);
  EXPECT_EQ(ToUint64(0.999L), 0u);
  EXPECT_EQ(ToUint64(std::numeric_limits<long double>::quiet_NaN()), 0u);
  EXPECT_EQ(ToUint64(std::numeric_limits<long double>::infinity()), kMax64);
  EXPECT_EQ(Sat32(4294967295u), 4294967295u);
  EXPECT_EQ(Sat32(4294967296u), 4294967295u);
}

TEST(MemoryCountersOf, FormulasOverTheWindow) {
  Meminfo m = ParseMeminfo(kMeminfo);
  // Faults rise by 300 and page outs by 25: 325 pages in 0.25 s is 1300 per second, and 25 page
  // outs are 100 per second.
  Vmstat before{1000, 20}, after{1300, 45};
  sysinfo::mem::Win32_PerfFormattedData_PerfOS_Memory r = MemoryCountersOf(m, before, after, 250'000'000);
  EXPECT_EQ(r.AvailableBytes, std::uint64_t{9876543} * 1024);
  EXPECT_EQ(r.CommittedBytes, std::uint64_t{12820440} * 1024);
  // Committed_AS 12820440 passes CommitLimit 10256352, so the percentage is clamped.
  EXPECT_EQ(r.PercentCommittedBytesInUse, 100u) << "overcommitted: clamped";
  EXPECT_EQ(r.FreeSystemPageTableEntries, 0u);
  EXPECT_EQ(r.PagesPerSec, 1200u + 100u);
  EXPECT_EQ(r.PoolNonpagedBytes, std::uint64_t{198765} * 1024);
  EXPECT_EQ(r.PagesOutputPerSec, 100u);
}

TEST(MemoryCountersOf, PercentAndCountersGoingBackwards) {
  Meminfo m;
  m.CommitLimit = 3000;
  m.Committed_AS = 1000;
  // Empty vmstat readings give zero rates; only the commit percentage is under test here.
  EXPECT_EQ(MemoryCountersOf(m, {}, {}, 1'000'000'000).PercentCommittedBytesInUse, 33u) << "truncated";
  m.CommitLimit = 0;
  EXPECT_EQ(MemoryCountersOf(m, {}, {}, 1'000'000'000).PercentCommittedBytesInUse, 0u) << "no limit";

  Vmstat before{900, 90}, after{100, 10};
  sysinfo::mem::Win32_PerfFormattedData_PerfOS_Memory r = MemoryCountersOf(m, before, after, 1'000'000'000);
  // Both counters went backwards, so both rates are 0.
  EXPECT_EQ(r.PagesPerSec, 0u);
  EXPECT_EQ(r.PagesOutputPerSec, 0u);

  Vmstat huge{0, 0}, huge_after{kMax64, 0};
  // kMax64 faults in one second fit 64 bits but not 32, so Sat32 caps the rate.
  EXPECT_EQ(MemoryCountersOf(m, huge, huge_after, 1'000'000'000).PagesPerSec, 4294967295u)
      << "rates that do not fit 32 bits saturate";
}

TEST(MemoryCountersOf, PagesPerSecIsTheRateOfTheSummedCounters) {
  Meminfo m;
  // 1 fault and 1 page out in 0.4 s: 2 pages, 5 per second. Truncating the
  // two rates (2.5 each) before adding them would give 4.
  Vmstat before{100, 10}, after{101, 11};
  sysinfo::mem::Win32_PerfFormattedData_PerfOS_Memory r = MemoryCountersOf(m, before, after, 400'000'000);
  EXPECT_EQ(r.PagesPerSec, 5u);
  EXPECT_EQ(r.PagesOutputPerSec, 2u);

  // One counter going backwards counts 0; the other still counts.
  Vmstat back{100, 20}, back_after{102, 10};
  // pgmajfault rises by 2 while pswpout falls, so only the 2 faults count: 2 in 0.4 s is 5 per
  // second.
  EXPECT_EQ(MemoryCountersOf(m, back, back_after, 400'000'000).PagesPerSec, 5u);

  // Two deltas whose sum passes 64 bits saturate.
  Vmstat wide{0, 0}, wide_after{kMax64, kMax64};
  EXPECT_EQ(MemoryCountersOf(m, wide, wide_after, 1'000'000'000).PagesPerSec, 4294967295u);
}

}  // namespace
}  // namespace perfplugin::platform::procfs
