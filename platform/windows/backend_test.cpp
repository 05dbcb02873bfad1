// The COM automation backend against the system's own management service,
// through the full query operation. Under Wine the message table has no text
// for COM's own codes, so their errors take the FormatMessage-failed form.
//
// Wine 8 hangs in CoCreateInstance once a process has set up and torn down
// the multithreaded apartment 63 times, and every query here does both:
// keep this program well below 63 queries (it makes about 20).
#include "platform/windows/backend.h"

#include <windows.h>

#include <objbase.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/windows/host_test_util.h"
#include "platform/windows/system_calls.h"
#include "pluginlib/textutil/utf16.h"
#include "sysinfo/common/scripted_backend.h"
#include "sysinfo/common/wmi.h"
#include "sysinfo/cpu/cpu.h"
#include "sysinfo/disk/disk.h"
#include "sysinfo/mem/mem.h"
#include "sysinfo/process/process.h"

namespace perfplugin::platform::windows {
namespace {

using sysinfo::common::InitOutcome;
using sysinfo::common::Query;
using sysinfo::common::ScopedPlatform;
using sysinfo::common::VarType;

// What the message table gives for a code it has no text for (Wine's text
// for ERROR_MR_MID_NOT_FOUND, inserts left as they are).
std::string NoMessage(std::int32_t code) {
  return "error " + std::to_string(code) +
         " (FormatMessage failed with: Message 0x%1 not found in file %2.)";
}

constexpr std::int32_t kClassString = static_cast<std::int32_t>(CO_E_CLASSSTRING);
constexpr std::int32_t kChangedMode = static_cast<std::int32_t>(RPC_E_CHANGED_MODE);

// Runs `f` on a thread of its own, so that its COM state starts fresh and
// ends with it.
void OnFreshThread(const std::function<void()>& f) { std::thread(f).join(); }

// CoInitializeEx for the multithreaded apartment on the calling thread.
HRESULT InitMta() { return CoInitializeEx(nullptr, COINIT_MULTITHREADED); }

// The base name of this program's file, as Win32_Process names it.
std::string OwnFileName() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::string name = textutil::Narrow(path);
  return name.substr(name.find_last_of("\\/") + 1);
}

// The releases one query gave, in order.
struct Releases {
  std::vector<std::pair<std::string, unsigned long>> events;
  ReleaseObserver Observer() {
    return [this](std::string_view what, unsigned long remaining) {
      events.emplace_back(std::string(what), remaining);
    };
  }
  std::vector<std::string> Objects() const {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.first);
    return out;
  }
};

class BackendTest : public ::testing::Test {
 protected:
  Backend backend_;
  Calls calls_;
  ScopedPlatform platform_{&backend_, &calls_};
};

TEST_F(BackendTest, OperatingSystemFiguresArriveAsTextAndFillIntegers) {
  // The types WMI gives, seen at the seam: uint64 properties come as VT_BSTR.
  ASSERT_EQ(InitMta(), S_OK);
  {
    auto set = backend_.Execute(
        "SELECT TotalVirtualMemorySize, FreeVirtualMemory FROM Win32_OperatingSystem ");
    ASSERT_TRUE(set.ok()) << set.error()->Error();
    auto count = (*set)->Count();
    ASSERT_TRUE(count.ok());
    EXPECT_EQ(*count, 1);
    auto fetch = (*set)->Next();
    ASSERT_NE(fetch.item, nullptr);
    EXPECT_EQ(fetch.failure, nullptr);
    for (const char* property : {"TotalVirtualMemorySize", "FreeVirtualMemory"}) {
      SCOPED_TRACE(property);
      auto value = fetch.item->Get(property);
      ASSERT_TRUE(value.has_value());
      EXPECT_EQ(value->type, VarType::kBstr);
      EXPECT_FALSE(value->s.empty());
      EXPECT_EQ(value->s.find_first_not_of("0123456789"), std::string::npos) << value->s;
    }
    fetch.item.reset();
    EXPECT_EQ((*set)->Next().item, nullptr);
  }
  CoUninitialize();

  // The full operation reads them into the record's integers.
  auto q = sysinfo::common::RunQuery<sysinfo::mem::Win32_OperatingSystem>();
  ASSERT_EQ(q.err, nullptr) << q.err->Error();
  ASSERT_EQ(q.rows.size(), 1u);
  const auto& os = q.rows.front();
  EXPECT_GT(os.TotalVirtualMemorySize, 0u);
  EXPECT_GT(os.FreeVirtualMemory, 0u);
  std::optional<std::uint64_t> host = HostMemTotal();
  if (!host) GTEST_SKIP() << "the host's /proc/meminfo is not reachable";
  // Within 1 % of the host's memory, in kilobytes.
  const double host_kb = static_cast<double>(*host / 1024);
  EXPECT_NEAR(static_cast<double>(os.TotalVirtualMemorySize), host_kb, host_kb / 100);
}

// A row of Win32_Process, with the fields a test needs.
struct Win32_Process {
  std::uint32_t ProcessId = 0;
  std::string Name;
  std::uint32_t ThreadCount = 0;
  static constexpr std::string_view kClassName = "Win32_Process";
  static constexpr auto Fields() {
    using R = Win32_Process;
    return std::make_tuple(record::Field("ProcessId", &R::ProcessId),
                           record::Field("Name", &R::Name),
                           record::Field("ThreadCount", &R::ThreadCount));
  }
};

TEST_F(BackendTest, InventoryClassesAnswerRows) {
  auto processes = sysinfo::common::RunQuery<Win32_Process>();
  ASSERT_EQ(processes.err, nullptr) << processes.err->Error();
  const Win32_Process* self = nullptr;
  for (const auto& p : processes.rows) {
    if (p.ProcessId == GetCurrentProcessId()) self = &p;
  }
  ASSERT_NE(self, nullptr) << "this process is not among " << processes.rows.size();
  EXPECT_EQ(self->Name, OwnFileName());
  EXPECT_GT(self->ThreadCount, 0u);

  // Without the storage query's condition (see AFailedQueryReleasesWhatItMade).
  auto disks = sysinfo::common::RunQuery<sysinfo::disk::Win32_LogicalDisk>();
  ASSERT_EQ(disks.err, nullptr) << disks.err->Error();
  ASSERT_FALSE(disks.rows.empty());
  for (const auto& d : disks.rows) {
    SCOPED_TRACE(d.Name);
    EXPECT_EQ(d.Name.size(), 2u);  // "C:"
    EXPECT_GT(d.Size, 0u);
    EXPECT_GT(d.FreeSpace, 0u);  // Wine's may exceed Size: they come from different sources
  }

  // Wine's Win32_DiskDrive lacks Name and Partitions: the rows keep the
  // properties it has and the query names the last one missing.
  auto drives = sysinfo::disk::Info();
  ASSERT_NE(drives.err, nullptr);
  EXPECT_EQ(drives.err->Error(),
            "wmi: cannot load field \"Partitions\" into a \"uint32\": no such struct field");
  ASSERT_FALSE(drives.rows.empty());
  for (const auto& d : drives.rows) {
    EXPECT_TRUE(d.Name.empty());
    EXPECT_FALSE(d.Model.empty());
    EXPECT_GT(d.Size, 0u);
  }
}

// Win32_OperatingSystem with a property between its two that it lacks.
struct WithMissing {
  std::uint64_t TotalVirtualMemorySize = 0;
  std::uint32_t NoSuchProperty = 0;
  std::uint64_t FreeVirtualMemory = 0;
  static constexpr std::string_view kClassName = "Win32_OperatingSystem";
  static constexpr auto Fields() {
    using R = WithMissing;
    return std::make_tuple(record::Field("TotalVirtualMemorySize", &R::TotalVirtualMemorySize),
                           record::Field("NoSuchProperty", &R::NoSuchProperty),
                           record::Field("FreeVirtualMemory", &R::FreeVirtualMemory));
  }
};

TEST_F(BackendTest, PropertyTheClassLacksIsNoSuchStructField) {
  std::vector<WithMissing> rows;
  Error err =
      Query("SELECT TotalVirtualMemorySize, FreeVirtualMemory FROM Win32_OperatingSystem", &rows);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Error(),
            "wmi: cannot load field \"NoSuchProperty\" into a \"uint32\": no such struct field");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_GT(rows[0].TotalVirtualMemorySize, 0u);
  EXPECT_EQ(rows[0].NoSuchProperty, 0u);
  EXPECT_GT(rows[0].FreeVirtualMemory, 0u);
}

TEST_F(BackendTest, PerformanceCounterClassesAnswerNoRows) {
  // Wine's management service has no performance-counter rows.
  struct Case {
    const char* name;
    std::function<std::pair<std::size_t, Error>()> run;
  };
  auto sized = [](auto r) { return std::make_pair(r.rows.size(), r.err); };
  const Case cases[] = {
      {"memory", [&] { return sized(sysinfo::mem::PerfInfo()); }},
      {"processor", [&] { return sized(sysinfo::cpu::PerfInfo()); }},
      {"system", [&] { return sized(sysinfo::cpu::ProcInfo()); }},
      {"physical disk", [&] { return sized(sysinfo::disk::PhysicalDisksStats()); }},
      {"logical disk", [&] { return sized(sysinfo::disk::LogicalPartitionsStats()); }},
      {"process", [&] { return sized(sysinfo::process::PerfProcessStats()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [rows, err] = c.run();
    EXPECT_EQ(err, nullptr) << err->Error();
    EXPECT_EQ(rows, 0u);
  }
}

TEST(BackendComTest, UnknownProgIdFailsWithTheLookupFailureText) {
  Releases releases;
  Backend backend("NoSuch.Locator.Class", releases.Observer());
  Calls calls;
  ScopedPlatform platform(&backend, &calls);
  OnFreshThread([&] {
    std::vector<sysinfo::mem::Win32_OperatingSystem> rows;
    Error err = Query(
        "SELECT TotalVirtualMemorySize, FreeVirtualMemory FROM Win32_OperatingSystem ", &rows);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->Error(), NoMessage(kClassString));
    EXPECT_TRUE(rows.empty());
    // COM was initialised for the query and given back.
    EXPECT_EQ(InitMta(), S_OK);
    CoUninitialize();
  });
  EXPECT_TRUE(releases.events.empty());
}

TEST(BackendComTest, InitAndUninitArePaired) {
  Backend backend;
  Calls calls;
  ScopedPlatform platform(&backend, &calls);
  auto query = [] {
    std::vector<sysinfo::mem::Win32_OperatingSystem> rows;
    return Query("SELECT TotalVirtualMemorySize, FreeVirtualMemory FROM Win32_OperatingSystem ",
                 &rows);
  };

  // Not initialised before: the query initialises and gives it back.
  OnFreshThread([&] {
    EXPECT_EQ(query(), nullptr);
    EXPECT_EQ(InitMta(), S_OK);
    CoUninitialize();
  });

  // Already initialised for the multithreaded apartment (S_FALSE): the
  // query runs, and its uninit leaves the caller's init in force.
  OnFreshThread([&] {
    ASSERT_EQ(InitMta(), S_OK);
    EXPECT_EQ(backend.InitThread().value(), InitOutcome::kAlready);
    backend.UninitThread();
    EXPECT_EQ(query(), nullptr);
    EXPECT_EQ(InitMta(), S_FALSE);  // still initialised: the caller's and this one
    CoUninitialize();
    CoUninitialize();
    EXPECT_EQ(InitMta(), S_OK);  // exactly those two were left
    CoUninitialize();
  });

  // Initialised for another apartment model: the query fails with that
  // result and does not uninitialise what it did not initialise.
  OnFreshThread([&] {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    Error err = query();
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->Error(), NoMessage(kChangedMode));
    EXPECT_EQ(InitMta(), RPC_E_CHANGED_MODE);  // the caller's apartment still stands
    CoUninitialize();
  });
}

TEST(BackendComTest, EveryObjectIsReleasedInOrder) {
  Releases releases;
  Backend backend(std::string(kLocatorProgId), releases.Observer());
  Calls calls;
  ScopedPlatform platform(&backend, &calls);
  std::vector<Win32_Process> rows;
  OnFreshThread([&] {
    Error err = Query(sysinfo::common::BuildQuery<Win32_Process>(""), &rows);
    EXPECT_EQ(err, nullptr) << err->Error();
  });
  ASSERT_FALSE(rows.empty());

  std::vector<std::string> want(rows.size(), "item");
  for (const char* o :
       {"enumerator", "_NewEnum", "object set", "services", "locator IDispatch", "locator"}) {
    want.push_back(o);
  }
  EXPECT_EQ(releases.Objects(), want);
  // The last reference of every object went: each item, the enumeration
  // (its enumerator is another interface of the same object), the object
  // set, the services object and the locator (whose IDispatch is one of its
  // interfaces).
  for (const auto& [object, remaining] : releases.events) {
    SCOPED_TRACE(object);
    if (object == "enumerator" || object == "locator IDispatch") continue;
    EXPECT_EQ(remaining, 0u);
  }
}

TEST(BackendComTest, AFailedQueryReleasesWhatItMade) {
  // ExecQuery raises an exception without description (WBEM_E_INVALID_QUERY
  // or, for a condition Wine cannot evaluate, WBEM_E_FAILED inside it).
  const std::string exception = NoMessage(static_cast<std::int32_t>(DISP_E_EXCEPTION));
  const std::string cases[] = {
      "SELECT nonsense",
      sysinfo::common::BuildQuery<sysinfo::disk::Win32_LogicalDisk>("where MediaType = 12"),
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    Releases releases;
    Backend backend(std::string(kLocatorProgId), releases.Observer());
    Calls calls;
    ScopedPlatform platform(&backend, &calls);
    std::vector<sysinfo::disk::Win32_LogicalDisk> rows;
    Error err;
    OnFreshThread([&] { err = Query(text, &rows); });
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->Error(), exception);
    EXPECT_TRUE(rows.empty());
    const std::vector<std::string> want = {"services", "locator IDispatch", "locator"};
    EXPECT_EQ(releases.Objects(), want);
    ASSERT_EQ(releases.events.size(), 3u);
    EXPECT_EQ(releases.events[0].second, 0u);
    EXPECT_EQ(releases.events[2].second, 0u);
  }
}

}  // namespace
}  // namespace perfplugin::platform::windows
