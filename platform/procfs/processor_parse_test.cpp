/*
 * Checks the processor parsers against fixed /proc and /sys texts and hand-worked rows. Table
 * cases cover odd lines and list forms. Byte-by-byte cuts of the sample texts check that a
 * truncated read never adds CPUs or raises a count. The ProcessorRows cases build CpuSample and
 * CpuTopology values directly, so row order, percentages, rates and frequencies can be traced by
 * hand from the ticks shown.
 */
#include "platform/procfs/processor_parse.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace perfplugin::platform::procfs {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;
using InfoRow = sysinfo::cpu::Win32_PerfFormattedData_Counters_ProcessorInformation;

// Four CPUs of which cpu2 is offline (no line), two packages.
constexpr std::string_view kStat =
    "cpu  1000 100 500 8000 200 50 30 0 0 0\n"
    "cpu0 300 50 100 2000 50 10 10 0 0 0\n"
    "cpu1 200 0 150 2500 50 20 10 0 0 0\n"
    "cpu3 500 50 250 3500 100 20 10 0 0 0\n"
    "intr 123456 44 0 9 0\n"
    "ctxt 987654\n"
    "btime 1700000000\n"
    "processes 31337\n"
    "procs_running 6\n"
    "procs_blocked 0\n";

// kStat has no cpu2 line, so three CPUs are read; the guest columns past steal are ignored.
TEST(ParseStat, ReadsTheCpuLinesAndCounts) {
  StatText s = ParseStat(kStat);
  EXPECT_EQ(s.total.user, 1000u);
  EXPECT_EQ(s.total.nice, 100u);
  EXPECT_EQ(s.total.system, 500u);
  EXPECT_EQ(s.total.idle, 8000u);
  EXPECT_EQ(s.total.iowait, 200u);
  EXPECT_EQ(s.total.irq, 50u);
  EXPECT_EQ(s.total.softirq, 30u);
  ASSERT_EQ(s.cpus.size(), 3u);
  EXPECT_TRUE(s.cpus.contains(0) && s.cpus.contains(1) && s.cpus.contains(3));
  EXPECT_EQ(s.cpus.at(3).system, 250u);
  EXPECT_EQ(s.intr_total, 123456u);
  EXPECT_EQ(s.procs_running, 6u);
}

// A row with 0 CPUs expects the line rejected whole; "cut inside the line" shows a last line
// without a newline still counts.
TEST(ParseStat, OddLines) {
  struct Case {
    const char* name;
    const char* text;
    std::size_t cpus;
    std::uint64_t cpu0_idle;
  } cases[] = {
      {"old kernel with four columns", "cpu0 1 2 3 4\n", 1, 4},
      {"no columns", "cpu0\n", 1, 0},
      {"negative column", "cpu0 1 2 3 -4\n", 0, 0},
      {"sign on the number", "cpu+0 1 2 3 4\n", 0, 0},
      {"letters after cpu", "cpux 1 2 3 4\n", 0, 0},
      {"number past 32 bits", "cpu2147483648 1 2 3 4\n", 0, 0},
      {"column past 64 bits", "cpu0 1 2 3 18446744073709551616\n", 0, 0},
      {"cut inside the line", "cpu0 1 2 3 4", 1, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StatText s = ParseStat(c.text);
    EXPECT_EQ(s.cpus.size(), c.cpus);
    if (c.cpus > 0) {
      EXPECT_EQ(s.cpus.at(0).idle, c.cpu0_idle);
    }
  }
}

// A cut can only shorten a number or drop a line, so no new CPU number appears and procs_running
// stays at most 6; a cut "procs_running " leaves it 0.
TEST(ParseStat, TextCutAtEveryByteNeverInventsCpus) {
  for (std::size_t n = 0; n <= kStat.size(); ++n) {
    SCOPED_TRACE(n);
    StatText s = ParseStat(kStat.substr(0, n));
    for (const auto& [cpu, times] : s.cpus) EXPECT_TRUE(cpu == 0 || cpu == 1 || cpu == 3) << cpu;
    EXPECT_LE(s.procs_running, 6u);
  }
}

// Header with an offline CPU missing (CPU2), a one-number ERR line, a line
// whose count columns stop early.
constexpr std::string_view kInterrupts =
    "           CPU0       CPU1       CPU3       \n"
    "  0:         44          0          0   IO-APIC   2-edge      timer\n"
    "  8:          0          1          0   IO-APIC   8-edge      rtc0\n"
    "NMI:         10         20         30   Non-maskable interrupts\n"
    "LOC:    1000000    2000000    3000000   Local timer interrupts\n"
    "ERR:          7\n"
    "MIS:          0\n"
    "PIN:          5          5\n";

// CPU0 is 44 + 0 + 10 + 1000000 = 1000054, CPU1 0 + 1 + 20 + 2000000, CPU3 0 + 0 + 30 + 3000000;
// ERR, MIS and the short PIN line add nothing.
TEST(ParseInterrupts, SumsTheColumnsPerCpu) {
  EXPECT_THAT(ParseInterrupts(kInterrupts),
              ElementsAre(Pair(0, 1000054u), Pair(1, 2000021u), Pair(3, 3000030u)));
}

// The first line is always taken as the header, so "0:" or "CPUx" there voids the text; a header
// alone still gives each CPU a 0.
TEST(ParseInterrupts, WithoutAHeaderNothingCounts) {
  EXPECT_TRUE(ParseInterrupts("").empty());
  EXPECT_TRUE(ParseInterrupts("  0:  44  0\n").empty());
  EXPECT_TRUE(ParseInterrupts("CPU0 CPUx\n  0: 1 2\n").empty());
  EXPECT_THAT(ParseInterrupts("CPU0 CPU1\n"), ElementsAre(Pair(0, 0u), Pair(1, 0u)));
}

// A cut header token ("CP") voids everything; a cut count is smaller or leaves its line short and
// skipped, so no sum can exceed the full text's.
TEST(ParseInterrupts, TextCutAtEveryByteNeverOvercounts) {
  for (std::size_t n = 0; n <= kInterrupts.size(); ++n) {
    SCOPED_TRACE(n);
    for (const auto& [cpu, count] : ParseInterrupts(kInterrupts.substr(0, n))) {
      EXPECT_LE(count, cpu == 0 ? 1000054u : cpu == 1 ? 2000021u : 3000030u);
    }
  }
}

TEST(ParseCpuList, KernelListForms) {
  struct Case {
    const char* text;
    std::optional<std::vector<int>> want;
  } cases[] = {
      {"0-3,5\n", std::vector<int>{0, 1, 2, 3, 5}},
      {"0\n", std::vector<int>{0}},
      {"0-1", std::vector<int>{0, 1}},
      {"3,1", std::vector<int>{1, 3}},
      {"\n", std::vector<int>{}},
      {"", std::vector<int>{}},
      {"3-1", std::nullopt},
      {"0,", std::nullopt},
      {",0", std::nullopt},
      {"0-", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {"a", std::nullopt},
      {"0 1", std::nullopt},
      {"2147483647", std::vector<int>{2147483647}},
      {"2147483648", std::nullopt},
      {"0-8192", std::nullopt},
      {"0-8191,9000", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<std::vector<int>> got = ParseCpuList(c.text);
    // Lists longer than eight entries are compared by size only.
    if (c.want && c.want->size() > 8) {
      ASSERT_TRUE(got);
      EXPECT_EQ(got->size(), c.want->size());
    } else {
      EXPECT_EQ(got, c.want);
    }
  }
  // 8191 numbers in the range plus 9000 make exactly the 8192 limit.
  std::optional<std::vector<int>> widest = ParseCpuList("0-8190,9000");
  ASSERT_TRUE(widest);
  EXPECT_EQ(widest->size(), 8192u);
}

// "-1" fails the first-digit check and reads as package 0; the 64-bit maximum over 1000 still
// exceeds 32 bits and is capped.
TEST(ParseSysFiles, PackageAndFrequency) {
  EXPECT_EQ(ParsePackageId("1\n"), 1);
  EXPECT_EQ(ParsePackageId("-1\n"), 0) << "unknown package";
  EXPECT_EQ(ParsePackageId(""), 0);
  EXPECT_EQ(ParsePackageId("x"), 0);
  EXPECT_EQ(ParseFrequencyMhz("2400000\n"), 2400u);
  EXPECT_EQ(ParseFrequencyMhz("999\n"), 0u);
  EXPECT_EQ(ParseFrequencyMhz(""), 0u);
  EXPECT_EQ(ParseFrequencyMhz("-5"), 0u);
  EXPECT_EQ(ParseFrequencyMhz("18446744073709551615"), 4294967295u);
}

// Two packages: cpu0 and cpu3 in package 0, cpu1 in package 1; cpu2 is
// offline. cpu3's idle counter goes backwards; cpu1 has no cpufreq.
TEST(ProcessorRows, TwoPackagesOfflineCpuBackwardsCounterMissingFrequency) {
  CpuSample before, after;
  before.stat = ParseStat(
      "cpu  0 0 0 0 0 0 0 0\n"
      "cpu0 0 0 0 0 0 0 0 0\n"
      "cpu1 0 0 0 0 0 0 0 0\n"
      "cpu3 0 0 0 500 0 0 0 0\n"
      "intr 1000\n");
  after.stat = ParseStat(
      "cpu  300 0 100 600 0 0 0 0\n"
      "cpu0 50 10 20 10 10 0 0 0\n"  // 100 ticks: user 60 %, system 20 %, idle 20 %
      "cpu1 0 0 25 70 0 5 0 0\n"     // 100 ticks: system 25 %, irq 5 %, idle 70 %
      "cpu3 40 0 10 400 0 0 0 0\n"   // idle went backwards: 50 ticks, user 80 %
      "intr 3000\n"
      "procs_running 9\n");
  // Deltas 500, 250 and, for cpu3 which goes backwards, 0.
  before.interrupts = {{0, 100}, {1, 100}, {3, 100}};
  after.interrupts = {{0, 600}, {1, 350}, {3, 50}};
  CpuTopology topo;
  topo.online = {0, 1, 2, 3};
  topo.package = {{0, 0}, {1, 1}, {3, 0}};
  topo.mhz = {{0, 2000}, {3, 3000}};

  // Both intervals are half a second, so each rate is twice its delta.
  std::vector<InfoRow> rows = ProcessorRows(before, after, 500'000'000, 500'000'000, topo);
  std::vector<std::string> names;
  for (const InfoRow& r : rows) names.push_back(r.Name);
  // Packages ascend before the CPUs, which follow CPU order across packages; offline cpu2 is
  // absent.
  EXPECT_THAT(names, ElementsAre("_Total", "0,_Total", "1,_Total", "0,0", "1,1", "0,3"));

  // _Total: 1000 ticks, 300 user, 100 system, 600 idle. Package 0 interrupts: 500 + 0 over 0.5 s
  // is 1000. cpu3: only 50 user and system ticks remain, so idle 0 and busy 100.
  struct Want {
    std::uint64_t user, system, irq, idle, util;
    std::uint32_t interrupts, mhz;
  } want[] = {
      {30, 10, 0, 60, 40, 4000, 2500},  // _Total from the "cpu" line
      {66, 20, 0, 13, 86, 1000, 2500},  // cpu0 + cpu3: 150 ticks, 100 user, 30 system, 20 idle
      {0, 25, 5, 70, 30, 500, 0},       // cpu1
      {60, 20, 0, 20, 80, 1000, 2000},  // cpu0
      {0, 25, 5, 70, 30, 500, 0},       // cpu1
      {80, 20, 0, 0, 100, 0, 3000},     // cpu3: interrupts went backwards too
  };
  // Six rows: one total, two packages, three CPUs.
  ASSERT_EQ(rows.size(), std::size(want));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].Name);
    EXPECT_EQ(rows[i].PercentUserTime, want[i].user);
    EXPECT_EQ(rows[i].PercentPrivilegedTime, want[i].system);
    EXPECT_EQ(rows[i].PercentInterruptTime, want[i].irq);
    EXPECT_EQ(rows[i].PercentIdleTime, want[i].idle);
    EXPECT_EQ(rows[i].PercentProcessorTime, want[i].util);
    EXPECT_EQ(rows[i].InterruptsPerSec, want[i].interrupts);
    EXPECT_EQ(rows[i].ProcessorFrequency, want[i].mhz);
    EXPECT_EQ(rows[i].PercentPriorityTime, 0u);
    EXPECT_EQ(rows[i].DPCRate, 0u);
  }
}

// Identical readings give zero ticks, and an empty topology gives no package or CPU rows.
TEST(ProcessorRows, NoTicksNoOnlineCpusAndNewCpus) {
  CpuSample same;
  same.stat = ParseStat("cpu 5 5 5 5\ncpu0 5 5 5 5\n");
  CpuTopology topo;
  std::vector<InfoRow> rows = ProcessorRows(same, same, 250'000'000, 250'000'000, topo);
  ASSERT_EQ(rows.size(), 1u) << "only _Total without online CPUs";
  EXPECT_EQ(rows[0].Name, "_Total");
  EXPECT_EQ(rows[0].PercentProcessorTime, 0u) << "no ticks: no utilisation";
  EXPECT_EQ(rows[0].PercentIdleTime, 0u);

  // cpu1 came online during the window: no baseline, so all zero.
  CpuSample after;
  // cpu1 has no line in same, so ProcessorRows compares it with itself.
  after.stat = ParseStat("cpu 5 5 5 5\ncpu0 5 5 5 5\ncpu1 9 9 9 9\n");
  topo.online = {0, 1};
  // Rows are _Total, "0,_Total", "0,0", "0,1"; cpu1 lacks a package entry and joins package 0.
  rows = ProcessorRows(same, after, 250'000'000, 250'000'000, topo);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[3].Name, "0,1");
  EXPECT_EQ(rows[3].PercentUserTime, 0u);
  EXPECT_EQ(rows[3].PercentProcessorTime, 0u);
}

// 9 runnable on 4 CPUs leave 5 queued; 3 or 4 leave none; a process count past 32 bits saturates.
TEST(SystemRowOf, QueueBeyondOneTaskPerCpu) {
  StatText s;
  s.procs_running = 9;
  auto r = SystemRowOf(312, s, 4);
  EXPECT_EQ(r.Processes, 312u);
  EXPECT_EQ(r.ProcessorQueueLength, 5u);
  s.procs_running = 3;
  EXPECT_EQ(SystemRowOf(1, s, 4).ProcessorQueueLength, 0u);
  s.procs_running = 4;
  EXPECT_EQ(SystemRowOf(1, s, 4).ProcessorQueueLength, 0u);
  EXPECT_EQ(SystemRowOf(4294967296u, s, 4).Processes, 4294967295u);
}

}  // namespace
}  // namespace perfplugin::platform::procfs
