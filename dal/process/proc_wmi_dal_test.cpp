/*
 * Tests the process collector with a scripted WMI backend, scripted system calls and a stepping
 * clock: the whole serialised answer, the order of privilege, query, owner lookups and stamp,
 * unlimited rows, the empty answer, a failing privilege, and ErrProcess wrapping of query
 * failures.
 */
#include "dal/process/proc_wmi_dal.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "pluginlib/exception/exception.h"
#include "pluginlib/json/json.h"
#include "pluginlib/record/clock.h"
#include "sysinfo/common/scripted_backend.h"

namespace perfplugin::dal::process {
namespace {

using sysinfo::common::ScopedPlatform;
using sysinfo::common::ScriptedCalls;
using sysinfo::common::ScriptedRow;
using sysinfo::common::ScriptedWmi;
using sysinfo::common::Variant;

constexpr char kClass[] = "Win32_PerfFormattedData_PerfProc_Process";

// Counters the class reports as uint64 come as text and the 32-bit ones as VT_I4; entry 5 is
// ThreadCount, which the NULL case replaces.
ScriptedRow Proc(std::int32_t pid, const std::string& name, const std::string& cpu = "0",
                 std::int32_t handles = 0, std::int32_t threads = 0,
                 const std::string& priv = "0") {
  return {{"IDProcess", Variant::I4(pid)},      {"Name", Variant::Bstr(name)},
          {"HandleCount", Variant::I4(handles)}, {"PercentProcessorTime", Variant::Bstr(cpu)},
          {"PrivateBytes", Variant::Bstr(priv)}, {"ThreadCount", Variant::I4(threads)},
          {"VirtualBytes", Variant::Bstr("1")},  {"WorkingSet", Variant::Bstr("2")},
          {"WorkingSetPrivate", Variant::Bstr("3")}};
}

// Installs the scripted backend and clock for one test; members are built in declaration order, so
// the backend and clock exist before the scoped installers take their addresses.
struct Harness {
  Harness() : platform(&wmi, &calls), scoped(&clock) {}
  ScriptedWmi wmi;
  ScriptedCalls calls;
  ScopedPlatform platform;
  // Each reading advances one microsecond from a start a quarter second past the whole second; the
  // collector reads it once, so every record shows .25.
  record::SteppingClock clock{record::Time::Date(2024, 3, 5, 14, 7, 9, 250'000'000), 1000};
  record::ScopedClock scoped;
  ProcWMIDalImpl dal{std::make_shared<logging::dummyLogger>()};
};

TEST(ProcWMIDal, WholeAnswer) {
  Harness h;
  // Two rows with id 0 are skipped by the lookups, id -2 exercises the sign, and the private bytes
  // 9223372036854775808 lie one past the int64 range.
  h.wmi.SetRows(kClass, {Proc(0, "Idle", "700"), Proc(4, "System", "3", 1200, 150, "65536"),
                         Proc(1000, "svchost", "12", 40, 7, "9223372036854775808"),
                         Proc(-2, "svchost#1"), Proc(0, "_Total", "715", 1240, 157)});
  // Only ids 4 and 1000 have scripted owners, so the row with id -2 is looked up but ends with an
  // empty userName.
  h.calls.owners.insert_or_assign(4, Result<std::string>(std::string("SYSTEM")));
  h.calls.owners.insert_or_assign(1000, Result<std::string>(std::string("LOCAL SERVICE")));
  auto got = h.dal.GetProcess();
  ASSERT_TRUE(got.ok()) << got.error()->Error();
  // Privilege first, then one lookup per non-zero id, the pid's bits kept.
  EXPECT_EQ(h.calls.CallLog(),
            (std::vector<std::string>{"EnablePrivilege SeDebugPrivilege", "ProcessOwner 4",
                                      "ProcessOwner 1000", "ProcessOwner 4294967294"}));
  // One stamp for the whole answer, taken after the lookups.
  EXPECT_EQ(h.clock.calls(), 1);
  auto text = json::FactoryJSONImpl().GetSerializerJSON()->WriteByteStream(**got);
  ASSERT_TRUE(text.ok());
  // CPU percent serialises as a whole number, and the private bytes past the int64 range wrap to
  // its minimum.
  EXPECT_EQ(*text, R"({
   "createTimeUTC": "2024-03-05T14:07:09.25Z",
   "createdBy": "/quillmore/agent/plugin/performance",
   "name": "processes",
   "type": "performanceProcesses",
   "processes": [
      {
         "createTimeUTC": "2024-03-05T14:07:09.25Z",
         "createdBy": "/quillmore/agent/plugin/performance",
         "index": 0,
         "name": "Idle",
         "processID": 0,
         "type": "performanceProcess",
         "percentCPUUsage": 700,
         "handleCount": 0,
         "threadCount": 0,
         "privateBytes": 0,
         "userName": ""
      },
      {
         "createTimeUTC": "2024-03-05T14:07:09.25Z",
         "createdBy": "/quillmore/agent/plugin/performance",
         "index": 1,
         "name": "System",
         "processID": 4,
         "type": "performanceProcess",
         "percentCPUUsage": 3,
         "handleCount": 1200,
         "threadCount": 150,
         "privateBytes": 65536,
         "userName": "SYSTEM"
      },
      {
         "createTimeUTC": "2024-03-05T14:07:09.25Z",
         "createdBy": "/quillmore/agent/plugin/performance",
         "index": 2,
         "name": "svchost",
         "processID": 1000,
         "type": "performanceProcess",
         "percentCPUUsage": 12,
         "handleCount": 40,
         "threadCount": 7,
         "privateBytes": -9223372036854775808,
         "userName": "LOCAL SERVICE"
      },
      {
         "createTimeUTC": "2024-03-05T14:07:09.25Z",
         "createdBy": "/quillmore/agent/plugin/performance",
         "index": 3,
         "name": "svchost#1",
         "processID": -2,
         "type": "performanceProcess",
         "percentCPUUsage": 0,
         "handleCount": 0,
         "threadCount": 0,
         "privateBytes": 0,
         "userName": ""
      },
      {
         "createTimeUTC": "2024-03-05T14:07:09.25Z",
         "createdBy": "/quillmore/agent/plugin/performance",
         "index": 4,
         "name": "_Total",
         "processID": 0,
         "type": "performanceProcess",
         "percentCPUUsage": 715,
         "handleCount": 1240,
         "threadCount": 157,
         "privateBytes": 0,
         "userName": ""
      }
   ]
}
)");
}

// Delegates to scripted calls and notes, at every call, how many queries had
// been sent and how many stamps taken.
class WatchedCalls final : public sysinfo::common::SystemCalls {
 public:
  // Wraps the scripted calls without changing their answers, so the test can see when each call
  // happened relative to the query and the clock.
  WatchedCalls(ScriptedCalls& inner, ScriptedWmi& wmi, record::SteppingClock& clock)
      : inner_(inner), wmi_(wmi), clock_(clock) {}
  Result<sysinfo::common::MemoryStatus> GlobalMemoryStatus() override {
    return inner_.GlobalMemoryStatus();
  }
  Error EnablePrivilege(std::string_view name) override {
    Note("EnablePrivilege");
    return inner_.EnablePrivilege(name);
  }
  Result<std::string> ProcessOwner(std::uint32_t pid) override {
    Note("ProcessOwner " + std::to_string(pid));
    return inner_.ProcessOwner(pid);
  }
  std::vector<std::string> seen;

 private:
  void Note(const std::string& call) {
    // Each note records the queries sent and stamps taken so far, giving the order of privilege,
    // query, lookups and stamp.
    seen.push_back(call + " queries=" + std::to_string(wmi_.Texts().size()) +
                   " stamps=" + std::to_string(clock_.calls()));
  }
  ScriptedCalls& inner_;
  ScriptedWmi& wmi_;
  record::SteppingClock& clock_;
};

TEST(ProcWMIDal, PrivilegeBeforeTheQueryAndTheStampAfterTheLastLookup) {
  ScriptedWmi wmi;
  ScriptedCalls scripted;
  record::SteppingClock clock{record::Time::Date(2024, 3, 5, 14, 7, 9, 0), 1000};
  WatchedCalls calls(scripted, wmi, clock);
  ScopedPlatform platform(&wmi, &calls);
  record::ScopedClock scoped(&clock);
  // The Idle row with id 0 takes no lookup, so only two lookups follow the privilege.
  wmi.SetRows(kClass, {Proc(0, "Idle"), Proc(4, "System"), Proc(8, "a")});
  auto got = ProcWMIDalImpl(std::make_shared<logging::dummyLogger>()).GetProcess();
  ASSERT_TRUE(got.ok());
  // The privilege comes before the single query, and both lookups come before any stamp.
  EXPECT_EQ(calls.seen, (std::vector<std::string>{"EnablePrivilege queries=0 stamps=0",
                                                  "ProcessOwner 4 queries=1 stamps=0",
                                                  "ProcessOwner 8 queries=1 stamps=0"}));
  EXPECT_EQ(clock.calls(), 1);
  // Every process record carries the top's stamp.
  for (const auto& p : *(*got)->Processes) EXPECT_EQ(p.CreateTimeUTC, (*got)->CreateTimeUTC);
}

TEST(ProcWMIDal, EveryRowIsARecordWithoutLimit) {
  Harness h;
  std::vector<ScriptedRow> rows;
  // Ids 1 to 200, all non-zero, so every row is looked up and none is dropped or reordered.
  for (int i = 0; i < 200; ++i) rows.push_back(Proc(i + 1, "p"));
  h.wmi.SetRows(kClass, rows);
  auto got = h.dal.GetProcess();
  ASSERT_TRUE(got.ok());
  ASSERT_EQ((*got)->Processes->size(), 200u);
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ((*(*got)->Processes)[i].Index, i);
    EXPECT_EQ((*(*got)->Processes)[i].ProcessID, i + 1);
  }
}

TEST(ProcWMIDal, NoRowsGiveAnEmptyList) {
  Harness h;
  auto got = h.dal.GetProcess();
  ASSERT_TRUE(got.ok());
  // Without rows the list is present but empty, and the top record still takes its one stamp.
  ASSERT_TRUE((*got)->Processes.has_value());
  EXPECT_TRUE((*got)->Processes->empty());
  EXPECT_EQ(h.clock.calls(), 1);
}

TEST(ProcWMIDal, APrivilegeThatFailsChangesNothing) {
  Harness h;
  // The privilege failure is scripted, yet the answer and its owner come through as usual.
  h.calls.privileges["SeDebugPrivilege"] = NewError("A required privilege is not held by the client.");
  h.wmi.SetRows(kClass, {Proc(8, "a")});
  h.calls.owners.insert_or_assign(8, Result<std::string>(std::string("alice")));
  auto got = h.dal.GetProcess();
  ASSERT_TRUE(got.ok());
  EXPECT_EQ((*(*got)->Processes)[0].UserName, "alice");
}

TEST(ProcWMIDal, AFailedQueryIsErrProcessAndNoOwnerIsLookedUp) {
  struct Case {
    const char* name;
    std::function<void(ScriptedWmi&)> script;
    std::string inner;
  };
  // The NULL case fails on the second of three rows; the other cannot run the query at all.
  const Case cases[] = {
      {"a NULL property in a later row",
       [](ScriptedWmi& w) {
         ScriptedRow bad = Proc(9, "b");
         bad[5].second = Variant::Null();
         w.SetRows(kClass, {Proc(8, "a"), bad, Proc(10, "c")});
       },
       "wmi: cannot load field \"ThreadCount\" into a \"uint32\": unsupported type (<nil>)"},
      {"the query cannot run",
       [](ScriptedWmi& w) { w.execute_failure = NewError("Access denied "); }, "Access denied "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    c.script(h.wmi);
    auto got = h.dal.GetProcess();
    ASSERT_FALSE(got.ok());
    auto ex = exception::AsException(got.error());
    ASSERT_NE(ex, nullptr);
    // The query's error is kept, unchanged, as the inner error of an ErrProcess exception.
    EXPECT_EQ(ex->GetErrorCode(), "ErrProcess");
    EXPECT_EQ(ex->GetInnerError()->Error(), c.inner);
    // Only the privilege call is logged: no owner lookup happens after a failed query, and no
    // stamp is taken.
    EXPECT_EQ(h.calls.CallLog(), std::vector<std::string>{"EnablePrivilege SeDebugPrivilege"});
    EXPECT_EQ(h.clock.calls(), 0);
  }
}

}  // namespace
}  // namespace perfplugin::dal::process
