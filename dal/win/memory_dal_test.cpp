/*
 * Tests the memory collector against a scripted WMI backend and scripted platform calls that
 * ScopedPlatform installs. The checks cover the serialized record, the exact query texts in order,
 * which platform calls ran, how often the clock was read and the captured log lines. Machine
 * supplies a consistent default answer that each test partly overrides before installing it.
 * Failure cases check the ErrMemory code and the inner error text, and that no stamp is taken when
 * the call fails.
 */
#include "dal/win/memory_dal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dal/win/log_capture_test_util.h"
#include "pluginlib/exception/exception.h"
#include "pluginlib/json/json.h"
#include "pluginlib/record/clock.h"
#include "sysinfo/common/scripted_backend.h"

namespace perfplugin::dal::win {
namespace {

using sysinfo::common::MemoryStatus;
using sysinfo::common::ScopedPlatform;
using sysinfo::common::ScriptedCalls;
using sysinfo::common::ScriptedRow;
using sysinfo::common::ScriptedWmi;
using sysinfo::common::Variant;
using sysinfo::common::VarType;

// Compared verbatim, trailing blank included, with the texts the scripted backend records;
// AvailableBytes is queried but process never carries it into the record.
constexpr char kCounterQuery[] =
    "SELECT AvailableBytes, CommittedBytes, PercentCommittedBytesInUse, "
    "FreeSystemPageTableEntries, PagesPerSec, PoolNonpagedBytes, PagesOutputPerSec FROM "
    "Win32_PerfFormattedData_PerfOS_Memory ";
constexpr char kOsQuery[] =
    "SELECT TotalVirtualMemorySize, FreeVirtualMemory FROM Win32_OperatingSystem ";
// The no-row warning as CapturedLog returns it, with the clock fixed and the source line number
// masked as N.
constexpr char kWarnNoData[] =
    "2024/03/05 14:07:09 memory_dal.cpp:N: WARN  WMI returns no data for the Memory";

// 64-bit counters are given as BSTR text and 32-bit ones as I4, so a negative I4 shows how a
// 32-bit value is widened: -1 comes back as 4294967295.
ScriptedRow CounterRow(std::string committed, std::int32_t percent, std::int32_t ptes,
                       std::int32_t pages, std::string pool, std::int32_t out) {
  return {{"AvailableBytes", Variant::Bstr("123")},
          {"CommittedBytes", Variant::Bstr(std::move(committed))},
          {"PercentCommittedBytesInUse", Variant::I4(percent)},
          {"FreeSystemPageTableEntries", Variant::I4(ptes)},
          {"PagesPerSec", Variant::I4(pages)},
          {"PoolNonpagedBytes", Variant::Bstr(std::move(pool))},
          {"PagesOutputPerSec", Variant::I4(out)}};
}

// Figures are in kilobytes: 16777216 yields a virtual total of 17179869184 bytes, 16777216 times
// 1024, and virtual in use is total minus free, 12884901888.
ScriptedRow OsRow(std::string total_kb, std::string free_kb) {
  return {{"TotalVirtualMemorySize", Variant::Bstr(std::move(total_kb))},
          {"FreeVirtualMemory", Variant::Bstr(std::move(free_kb))}};
}

// A machine of 8 GiB with 3 GiB available, 16 GiB virtual with 4 GiB free.
struct Machine {
  ScriptedWmi wmi;
  ScriptedCalls calls;
  Machine() {
    wmi.SetRows("Win32_PerfFormattedData_PerfOS_Memory",
                {CounterRow("6442450944", 42, 0, 17, "268435456", 3)});
    wmi.SetRows("Win32_OperatingSystem", {OsRow("16777216", "4194304")});
    // Physical in use is derived as total minus available: 8589934592 - 3221225472 = 5368709120,
    // the figure in the expected JSON.
    calls.memory = MemoryStatus{63, 8589934592u, 3221225472u};
  }
};

std::string Json(const performance::PerformanceMemory& m) {
  stream::StringWriter w;
  Error err = json::Serialize(w, m);
  EXPECT_EQ(err, nullptr);
  return w.str();
}

TEST(MemoryDalImpl, WholeAnswerUnderAFixedClock) {
  Machine m;
  ScopedPlatform platform(&m.wmi, &m.calls);
  // The 250 ms fraction shows up as .25 in createTimeUTC, so the stamp must come from the
  // installed clock.
  record::FixedClock clock(record::Time::Date(2024, 3, 5, 14, 7, 9, 250'000'000));
  record::ScopedClock scoped(&clock);
  testing::CapturedLog log;

  MemoryDalImpl dal(log.logger());
  auto r = dal.GetMemory();
  ASSERT_TRUE(r.ok()) << r.error()->Error();
  EXPECT_EQ(Json(**r),
            "{\n"
            "   \"createTimeUTC\": \"2024-03-05T14:07:09.25Z\",\n"
            "   \"createdBy\": \"/agent/plugin/performance\",\n"
            "   \"index\": 0,\n"
            "   \"name\": \"memory\",\n"
            "   \"type\": \"performanceMemory\",\n"
            "   \"physicalTotalBytes\": 8589934592,\n"
            "   \"physicalInUseBytes\": 5368709120,\n"
            "   \"physicalAvailableBytes\": 3221225472,\n"
            "   \"virtualTotalBytes\": 17179869184,\n"
            "   \"virtualInUseBytes\": 12884901888,\n"
            "   \"virtualAvailableBytes\": 4294967296,\n"
            "   \"percentCommittedInUseBytes\": 42,\n"
            "   \"committedBytes\": 6442450944,\n"
            "   \"freeSystemPageTableEntriesBytes\": 0,\n"
            "   \"poolNonPagedBytes\": 268435456,\n"
            "   \"pagesPerSecondBytes\": 17,\n"
            "   \"swapinPerSecondBytes\": 0,\n"
            "   \"swapoutPerSecondBytes\": 0,\n"
            "   \"pagesOutputPerSec\": 3\n"
            "}\n");
  // The counter query runs before the operating-system query, and a full answer writes no log
  // line.
  EXPECT_EQ(m.wmi.Texts(), (std::vector<std::string>{kCounterQuery, kOsQuery}));
  EXPECT_TRUE(log.Lines().empty());
}

TEST(MemoryDalImpl, CounterRowsAndWidths) {
  // Expected figures are int64 so both the widened 32-bit values and the negative 64-bit ones fit;
  // a second row is ignored and an empty row list yields zeros plus one warning.
  struct Case {
    const char* name;
    std::vector<ScriptedRow> counters;
    std::int64_t committed, percent, ptes, pages, pool, out;
    std::vector<std::string> log;
  } cases[] = {
      {"first of two rows", {CounterRow("1", 2, 3, 4, "5", 6), CounterRow("9", 9, 9, 9, "9", 9)},
       1, 2, 3, 4, 5, 6, {}},
      {"no row", {}, 0, 0, 0, 0, 0, 0, {kWarnNoData}},
      {"unsigned 32-bit figures are widened, not sign-extended",
       {CounterRow("0", -1, -2, -1, "0", -1)},
       0, 4294967295, 4294967294, 4294967295, 0, 4294967295, {}},
      {"64-bit figures of 2^63 and more are copied bit for bit",
       {CounterRow("9223372036854775808", 0, 0, 0, "18446744073709551615", 0)},
       -9223372036854775807 - 1, 0, 0, 0, -1, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    // Only the counter rows vary per case; the status stays as Machine set it, which is why the
    // physical and virtual figures checked below never change.
    m.wmi.SetRows("Win32_PerfFormattedData_PerfOS_Memory", c.counters);
    ScopedPlatform platform(&m.wmi, &m.calls);
    testing::CapturedLog log;
    auto r = MemoryDalImpl(log.logger()).GetMemory();
    ASSERT_TRUE(r.ok()) << r.error()->Error();
    const performance::PerformanceMemory& got = **r;
    EXPECT_EQ(got.CommittedBytes, c.committed);
    EXPECT_EQ(got.PercentCommittedInUseBytes, c.percent);
    EXPECT_EQ(got.FreeSystemPageTableEntriesBytes, c.ptes);
    EXPECT_EQ(got.PagesPerSecondBytes, c.pages);
    EXPECT_EQ(got.PoolNonPagedBytes, c.pool);
    EXPECT_EQ(got.PagesOutputPerSec, c.out);
    EXPECT_EQ(got.SwapinPerSecondBytes, 0);
    EXPECT_EQ(got.SwapoutPerSecondBytes, 0);
    // The status figures are there whatever the counters gave.
    EXPECT_EQ(got.PhysicalTotalBytes, 8589934592);
    EXPECT_EQ(got.VirtualInUseBytes, 12884901888);
    EXPECT_EQ(log.Lines(), c.log);
  }
}

TEST(MemoryDalImpl, StatusFiguresOf2To63AndMoreReadNegative) {
  Machine m;
  // Total 2^64-1 reads as -1; used is total minus available, 2^64-2, which reads as -2.
  m.calls.memory = MemoryStatus{0, 18446744073709551615u, 1};
  m.wmi.SetRows("Win32_OperatingSystem", {OsRow("0", "1")});  // wraps below zero
  ScopedPlatform platform(&m.wmi, &m.calls);
  testing::CapturedLog log;
  auto r = MemoryDalImpl(log.logger()).GetMemory();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ((*r)->PhysicalTotalBytes, -1);
  EXPECT_EQ((*r)->PhysicalInUseBytes, -2);
  EXPECT_EQ((*r)->PhysicalAvailableBytes, 1);
  // Virtual in use is (0 - 1) KB times 1024, wrapped and read as -1024.
  EXPECT_EQ((*r)->VirtualInUseBytes, -1024);
}

TEST(MemoryDalImpl, Failures) {
  struct Case {
    const char* name;
    // Captureless lambdas convert to this function pointer; each one changes the Machine before
    // ScopedPlatform installs it.
    void (*arrange)(Machine&);
    std::string inner;
    std::vector<std::string> texts;
    std::vector<std::string> calls;
  } cases[] = {
      {"counter query fails: the status is never read",
       [](Machine& m) { m.wmi.execute_failure = NewError("Invalid class "); },
       "Invalid class ", {kCounterQuery}, {}},
      {"NULL counter fails the answer",
       [](Machine& m) {
         ScriptedRow row = CounterRow("1", 2, 3, 4, "5", 6);
         // Index 4 is PagesPerSec in CounterRow's order; a NULL there fails the whole counter load
         // rather than leaving that figure at 0.
         row[4].second = Variant::Null();
         m.wmi.SetRows("Win32_PerfFormattedData_PerfOS_Memory", {row});
       },
       "wmi: cannot load field \"PagesPerSec\" into a \"uint32\": unsupported type (<nil>)",
       {kCounterQuery}, {}},
      {"status call fails",
       [](Machine& m) { m.calls.memory = NewError("The parameter is incorrect."); },
       "The parameter is incorrect.", {kCounterQuery}, {"GlobalMemoryStatus"}},
      {"virtual-memory query has no row",
       [](Machine& m) { m.wmi.SetRows("Win32_OperatingSystem", {}); },
       "memory status: Win32_OperatingSystem returned no row", {kCounterQuery, kOsQuery},
       {"GlobalMemoryStatus"}},
      {"virtual-memory property of the wrong type",
       [](Machine& m) {
         m.wmi.SetRows("Win32_OperatingSystem",
                       {{{"TotalVirtualMemorySize", Variant::Bstr("-1")},
                         {"FreeVirtualMemory", Variant::Bstr("1")}}});
       },
       "parsing \"-1\": invalid syntax", {kCounterQuery, kOsQuery},
       {"GlobalMemoryStatus"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    c.arrange(m);
    ScopedPlatform platform(&m.wmi, &m.calls);
    testing::CapturedLog log;
    // Any NowUtc call would show in clock.calls(), which must stay 0 because no stamp is taken on
    // failure.
    record::SteppingClock clock(record::Time::Date(2024, 1, 1, 0, 0, 0, 0), 1);
    record::ScopedClock scoped(&clock);

    auto r = MemoryDalImpl(log.logger()).GetMemory();
    ASSERT_FALSE(r.ok());
    exception::ExceptionPtr e = exception::AsException(r.error());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->GetErrorCode(), "ErrMemory");
    ASSERT_NE(e->GetInnerError(), nullptr);
    EXPECT_EQ(e->GetInnerError()->Error(), c.inner);
    // Texts shows how far the queries got: a failed status call stops before the operating-system
    // query, leaving only the counter query recorded.
    EXPECT_EQ(m.wmi.Texts(), c.texts);
    EXPECT_EQ(m.calls.CallLog(), c.calls);
    EXPECT_EQ(clock.calls(), 0) << "no stamp without an answer";
    EXPECT_TRUE(log.Lines().empty()) << "failures are not logged here";
  }
}

TEST(MemoryDalImpl, OneStampAfterBothReads) {
  Machine m;
  record::SteppingClock clock(record::Time::Date(2024, 1, 1, 0, 0, 0, 0), 1'000'000'000);
  int stamps_at_status_call = -1;
  // Runs as the operating-system query executes during the status read, recording how many clock
  // readings had happened by then.
  m.wmi.on_execute = [&](std::string_view wql) {
    if (wql == kOsQuery) stamps_at_status_call = static_cast<int>(clock.calls());
  };
  ScopedPlatform platform(&m.wmi, &m.calls);
  record::ScopedClock scoped(&clock);
  testing::CapturedLog log;
  auto r = MemoryDalImpl(log.logger()).GetMemory();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(stamps_at_status_call, 0);
  EXPECT_EQ(clock.calls(), 1);
  // The single reading yields the clock's start time.
  EXPECT_EQ((*r)->CreateTimeUTC, record::Time::Date(2024, 1, 1, 0, 0, 0, 0));
}

}  // namespace
}  // namespace perfplugin::dal::win
