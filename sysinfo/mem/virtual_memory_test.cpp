/*
 * Drives VirtualMemory through scripted query results and scripted system calls, then checks the
 * joined figures, the error and the query texts sent. The table cases trace the arithmetic,
 * including unsigned wrap-around, and the failure cases check which figures survive.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sysinfo/common/scripted_backend.h"
#include "sysinfo/mem/mem.h"

namespace perfplugin::sysinfo::mem {
namespace {

using common::MemoryStatus;
using common::ScopedPlatform;
using common::ScriptedCalls;
using common::ScriptedRow;
using common::ScriptedWmi;
using common::Variant;

// The record's properties in Fields() order after SELECT, its class after FROM, and a trailing
// blank where no condition follows.
constexpr char kOsQuery[] =
    "SELECT TotalVirtualMemorySize, FreeVirtualMemory FROM Win32_OperatingSystem ";

// Values are given as text, so the conversion from text into unsigned 64-bit is exercised as well.
ScriptedRow OsRow(std::string total_kb, std::string free_kb) {
  return {{"TotalVirtualMemorySize", Variant::Bstr(std::move(total_kb))},
          {"FreeVirtualMemory", Variant::Bstr(std::move(free_kb))}};
}

TEST(VirtualMemory, JoinsPhysicalAndVirtualFigures) {
  struct Case {
    const char* name;
    // Braced in the order memory load, total physical, available physical, as the checks on
    // UsedPercent, Total and Available show.
    MemoryStatus status;
    std::vector<ScriptedRow> rows;
    // First case: used is 8589934592 − 3221225472 = 5368709120; virtual is 16777216 × 1024 =
    // 17179869184 and 4194304 × 1024 = 4294967296, leaving 12884901888.
    std::uint64_t used, total_virtual, available_virtual, used_virtual;
  } cases[] = {
      {"8 GiB with 3 available, 16 GiB virtual with 4 free",
       {63, 8589934592u, 3221225472u},
       {OsRow("16777216", "4194304")},
       5368709120u, 17179869184u, 4294967296u, 12884901888u},
      {"only the first row counts",
       {10, 100, 90},
       {OsRow("1", "1"), OsRow("99", "0")},
       10, 1024, 1024, 0},
      {"more free than total wraps",
       {0, 100, 100},
       {OsRow("1", "2")},
       0, 1024, 2048, 18446744073709550592u},
      {"more available than total wraps",
       {0, 1, 2},
       {OsRow("0", "0")},
       18446744073709551615u, 0, 0, 0},
      {"kilobytes beyond 2^54 lose their high bits",
       {0, 0, 0},
       {OsRow("18014398509481985", "0")},  // 2^54 + 1
       0, 1024, 0, 1024},
  };
  // Wrap cases: free 2048 over total 1024 gives 2^64 − 1024; available 2 over total 1 gives 2^64 −
  // 1; and (2^54 + 1) × 1024 keeps only 1024 because 2^54 × 1024 = 2^64.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedWmi wmi;
    wmi.SetRows("Win32_OperatingSystem", c.rows);
    ScriptedCalls calls;
    calls.memory = c.status;
    ScopedPlatform platform(&wmi, &calls);

    VirtualMemoryResult r = VirtualMemory();
    // gtest evaluates the streamed text only when the assertion fails, so err is dereferenced only
    // when it is set.
    ASSERT_EQ(r.err, nullptr) << r.err->Error();
    ASSERT_NE(r.stat, nullptr);
    EXPECT_EQ(r.stat->Total, c.status.total_phys);
    EXPECT_EQ(r.stat->Available, c.status.avail_phys);
    EXPECT_EQ(r.stat->Used, c.used);
    EXPECT_EQ(r.stat->UsedPercent, static_cast<double>(c.status.memory_load));
    EXPECT_EQ(r.stat->TotalVirtual, c.total_virtual);
    EXPECT_EQ(r.stat->AvailableVirtual, c.available_virtual);
    EXPECT_EQ(r.stat->UsedVirtual, c.used_virtual);
    EXPECT_EQ(r.stat->Free, 0u);
    EXPECT_EQ(r.stat->SwapCached, 0u);
    // Exactly one query is sent per call, even when two rows are scripted.
    EXPECT_EQ(wmi.Texts(), std::vector<std::string>{kOsQuery});
  }
}

TEST(VirtualMemory, FailedStatusCallMakesNoQuery) {
  ScriptedWmi wmi;
  wmi.SetRows("Win32_OperatingSystem", {OsRow("1", "1")});
  ScriptedCalls calls;
  calls.memory = NewError("The data area passed to a system call is too small.");
  ScopedPlatform platform(&wmi, &calls);

  VirtualMemoryResult r = VirtualMemory();
  EXPECT_EQ(r.stat, nullptr);
  ASSERT_NE(r.err, nullptr);
  EXPECT_EQ(r.err->Error(), "The data area passed to a system call is too small.");
  // A row was ready, so an empty text log shows that the status failure returns before any query.
  EXPECT_TRUE(wmi.Texts().empty());
}

TEST(VirtualMemory, FailedOrEmptyQueryKeepsThePhysicalFigures) {
  struct Case {
    const char* name;
    std::vector<ScriptedRow> rows;
    Error execute_failure;
    std::string err;
  } cases[] = {
      {"query fails", {OsRow("1", "1")}, NewError("Access denied "), "Access denied "},
      {"NULL property",
       {{{"TotalVirtualMemorySize", Variant::Bstr("7")}, {"FreeVirtualMemory", Variant::Null()}}},
       nullptr,
       "wmi: cannot load field \"FreeVirtualMemory\" into a \"uint64\": unsupported type (<nil>)"},
      {"no row", {}, nullptr, "memory status: Win32_OperatingSystem returned no row"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedWmi wmi;
    wmi.SetRows("Win32_OperatingSystem", c.rows);
    wmi.execute_failure = c.execute_failure;
    ScriptedCalls calls;
    // Total 2000 and available 500 give Used 1500; these must survive each failure while the
    // virtual figures stay 0.
    calls.memory = MemoryStatus{50, 2000, 500};
    ScopedPlatform platform(&wmi, &calls);

    VirtualMemoryResult r = VirtualMemory();
    ASSERT_NE(r.err, nullptr);
    EXPECT_EQ(r.err->Error(), c.err);
    ASSERT_NE(r.stat, nullptr);
    EXPECT_EQ(r.stat->Total, 2000u);
    EXPECT_EQ(r.stat->Available, 500u);
    EXPECT_EQ(r.stat->Used, 1500u);
    EXPECT_EQ(r.stat->UsedPercent, 50.0);
    EXPECT_EQ(r.stat->TotalVirtual, 0u);
    EXPECT_EQ(r.stat->AvailableVirtual, 0u);
    EXPECT_EQ(r.stat->UsedVirtual, 0u);
  }
}

}  // namespace
}  // namespace perfplugin::sysinfo::mem
