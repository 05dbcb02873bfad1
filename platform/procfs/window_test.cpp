// The sampling window on a simulated machine whose counters grow at known,
// steady rates with a replaceable clock: every rate must come out exact,
// however long the pass over the processes takes and however unequal the
// two passes are.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/procfs/counting_files_test_util.h"
#include "platform/procfs/file_dir.h"
#include "platform/procfs/procfs.h"
#include "sysinfo/common/scripted_backend.h"
#include "sysinfo/cpu/cpu.h"
#include "sysinfo/disk/disk.h"
#include "sysinfo/mem/mem.h"
#include "sysinfo/process/process.h"

namespace perfplugin::platform::procfs {
namespace {

// Moves only when something makes time pass: a sleep, or a simulated read.
class Clock final : public Ticker {
 public:
  std::int64_t NowNs() override { return now; }
  void SleepNs(std::int64_t ns) override {
    ++sleeps;
    now += ns;
  }
  std::int64_t now = 1'000'000'000;
  int sleeps = 0;
};

// A machine whose every counter is its rate times the clock. Reading a
// system-wide rate source takes 10 ms; reading a process's stat file takes
// `per_process_ns[i]` for the i-th read of any, so the first pass over two
// processes takes 500 ms and the second 100 ms.
class Machine final : public Files {
 public:
  static constexpr std::uint64_t kRxPerSec = 1'000'000;
  static constexpr std::uint64_t kTxPerSec = 3'000'000;
  static constexpr std::uint64_t kFaultsPerSec = 1'000;
  static constexpr std::uint64_t kInterruptsPerSec = 10'000;

  explicit Machine(Clock& clock) : Files("/nonexistent"), clock_(clock) {}

  Result<std::string> Read(std::string_view path) const override {
    if (auto it = failing.find(std::string(path)); it != failing.end()) {
      return PathError("open", path, it->second);
    }
    if (path == "/proc/meminfo") return std::string("MemTotal: 100 kB\nMemAvailable: 50 kB\n");
    // Nothing of /sys: no online list, no topology.
    if (!path.starts_with("/proc/")) return PathError("open", path, ENOENT);
    clock_.now += 10'000'000;
    const std::int64_t t = clock_.now;
    const std::uint64_t hz = Hz();
    if (path == "/proc/net/dev") {
      return "Inter-|   Receive |  Transmit\n face |bytes packets|bytes packets\n"
             "  eth0: " + std::to_string(t / 1000 * kRxPerSec / 1'000'000) +
             " 1 0 0 0 0 0 0 " + std::to_string(t / 1000 * kTxPerSec / 1'000'000) +
             " 1 0 0 0 0 0 0\n";
    }
    if (path == "/proc/stat") {
      // Four CPUs busy in user time, four idle; interrupts at their rate.
      const std::string busy = std::to_string(static_cast<std::uint64_t>(t) * 4 * hz / 1'000'000'000);
      return "cpu  " + busy + " 0 0 " + busy + " 0 0 0 0 0 0\nintr " +
             std::to_string(static_cast<std::uint64_t>(t) / 1'000'000'000 * kInterruptsPerSec +
                            static_cast<std::uint64_t>(t) % 1'000'000'000 * kInterruptsPerSec /
                                1'000'000'000) +
             " 0\nprocs_running 1\n";
    }
    if (path == "/proc/vmstat") {
      return "pgmajfault " + std::to_string(t / 1'000'000 * kFaultsPerSec / 1000) + "\npswpout 0\n";
    }
    return std::string();  // /proc/interrupts, /proc/diskstats
  }
  std::unique_ptr<FileDir> OpenDir(std::string_view path) const override;

  static std::uint64_t Hz() { return static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK)); }

  Clock& clock_;
  // Sources that fail to read, with the errno given.
  std::map<std::string, int> failing;
  std::vector<std::int64_t> per_process_ns = {250'000'000, 250'000'000, 50'000'000, 50'000'000};
  mutable std::size_t process_reads = 0;
};

// /proc of the machine: process 1 uses one CPU, process 2 two.
class ProcDir final : public FileDir {
 public:
  explicit ProcDir(const Machine& m) : FileDir("/nonexistent"), m_(m) {}
  Result<std::vector<std::uint32_t>> Pids() override {
    if (auto it = m_.failing.find("/proc"); it != m_.failing.end()) {
      return NewError("opendir \"/proc\": " + std::string(std::strerror(it->second)));
    }
    return std::vector<std::uint32_t>{1, 2};
  }
  Failure Read(std::string_view relative, std::string* out) const override {
    if (auto it = m_.failing.find(std::string(relative)); it != m_.failing.end()) {
      return {"open", it->second};
    }
    if (relative == "1/statm" || relative == "2/statm") {
      *out = "1 1 0 0 0 0 0\n";
      return {};
    }
    if (relative != "1/stat" && relative != "2/stat") return {"open", ENOENT};
    const std::size_t i = m_.process_reads++;
    m_.clock_.now += i < m_.per_process_ns.size() ? m_.per_process_ns[i] : 0;
    const std::uint64_t cpus = relative[0] == '1' ? 1 : 2;
    const std::uint64_t ticks = static_cast<std::uint64_t>(m_.clock_.now) * cpus * Machine::Hz() / 1'000'000'000;
    *out = std::string(relative.substr(0, 1)) + " (p" + std::string(relative.substr(0, 1)) +
           ") S 1 1 1 0 -1 0 0 0 0 0 " + std::to_string(ticks) + " 0 0 0 20 0 1 0 5 4096 10\n";
    return {};
  }
  Failure Size(std::string_view relative, std::uint64_t* size) const override {
    if (auto it = m_.failing.find(std::string(relative)); it != m_.failing.end()) {
      return {"stat", it->second};
    }
    *size = 0;
    return {};
  }
  Failure CountEntries(std::string_view, std::uint64_t* n) const override {
    *n = 3;
    return {};
  }

 private:
  const Machine& m_;
};

std::unique_ptr<FileDir> Machine::OpenDir(std::string_view path) const {
  if (path == "/proc") return std::make_unique<ProcDir>(*this);
  return Files::OpenDir(path);
}

TEST(WindowArithmetic, EveryRateOverItsOwnInterval) {
  Clock clock;
  Machine machine(clock);
  Backend backend(machine, clock, Registry::Default());
  sysinfo::common::ScriptedCalls calls;
  sysinfo::common::ScopedPlatform platform(&backend, &calls);

  // The collection's order: told first, then the processors, memory,
  // network and processes.
  sysinfo::process::ExpectPerfProcessStats();
  auto cpu = sysinfo::cpu::PerfInfo();
  ASSERT_EQ(cpu.err, nullptr) << cpu.err->Error();
  auto mem = sysinfo::mem::PerfInfo();
  ASSERT_EQ(mem.err, nullptr) << mem.err->Error();
  auto net = backend.Execute(
      "SELECT BytesReceivedPerSec, BytesSentPerSec FROM Win32_PerfFormattedData_Tcpip_NetworkInterface");
  ASSERT_TRUE(net.ok()) << net.error()->Error();
  auto procs = sysinfo::process::PerfProcessStats();
  ASSERT_EQ(procs.err, nullptr) << procs.err->Error();

  // The first pass took 500 ms, twice the window: no wait at all, and the
  // second pass started as soon as the system-wide reading was done.
  EXPECT_EQ(clock.sleeps, 0);
  EXPECT_EQ(machine.process_reads, 4u);

  ASSERT_EQ(cpu.rows.size(), 1u);
  EXPECT_EQ(cpu.rows[0].Name, "_Total");
  EXPECT_EQ(cpu.rows[0].PercentProcessorTime, 50u);
  EXPECT_EQ(cpu.rows[0].InterruptsPerSec, Machine::kInterruptsPerSec);
  ASSERT_EQ(mem.rows.size(), 1u);
  EXPECT_EQ(mem.rows[0].PagesPerSec, Machine::kFaultsPerSec);
  sysinfo::common::Fetch f = (*net)->Next();
  ASSERT_NE(f.item, nullptr);
  EXPECT_EQ(f.item->Get("BytesReceivedPerSec")->i, static_cast<std::int64_t>(Machine::kRxPerSec));
  EXPECT_EQ(f.item->Get("BytesSentPerSec")->i, static_cast<std::int64_t>(Machine::kTxPerSec));
  // Each process over its own two reads (350 ms and 150 ms apart), the
  // idle time over /proc/stat's.
  ASSERT_EQ(procs.rows.size(), 4u);
  EXPECT_EQ(procs.rows[0].Name, "Idle");
  EXPECT_EQ(procs.rows[0].PercentProcessorTime, 400u);
  EXPECT_EQ(procs.rows[2].Name, "p1");
  EXPECT_EQ(procs.rows[2].PercentProcessorTime, 100u);
  EXPECT_EQ(procs.rows[3].Name, "p2");
  EXPECT_EQ(procs.rows[3].PercentProcessorTime, 200u);
  EXPECT_EQ(procs.rows[3].HandleCount, 3u);
}

// A source that cannot be read fails the queries that need it, with an
// error naming the file and the reason, never a zero or an empty list; a
// process that ended or denies access is left out, or keeps 0 for the
// figure it denies.
TEST(WindowFailures, UnreadableSourcesFailTheirQueries) {
  const std::string kNet =
      "SELECT BytesReceivedPerSec FROM Win32_PerfFormattedData_Tcpip_NetworkInterface";
  const std::string kMem = "SELECT PagesPerSec FROM Win32_PerfFormattedData_PerfOS_Memory";
  const std::string kCpu = "SELECT Name FROM Win32_PerfFormattedData_Counters_ProcessorInformation";
  const std::string kProc = "SELECT Name, HandleCount FROM Win32_PerfFormattedData_PerfProc_Process";
  struct Case {
    const char* name;
    std::map<std::string, int> failing;
    std::vector<std::pair<std::string, std::string>> want;  // query, error ("" = answers)
    std::size_t processes = 2;                              // rows beyond "Idle" and "_Total"
  } cases[] = {
      {"net/dev", {{"/proc/net/dev", EMFILE}},
       {{kNet, "open \"/proc/net/dev\": Too many open files"}, {kMem, ""}, {kCpu, ""}, {kProc, ""}}},
      {"vmstat", {{"/proc/vmstat", EIO}},
       {{kMem, "open \"/proc/vmstat\": Input/output error"}, {kNet, ""}, {kProc, ""}}},
      {"stat", {{"/proc/stat", ENFILE}},
       {{kCpu, "open \"/proc/stat\": Too many open files in system"},
        {kProc, "open \"/proc/stat\": Too many open files in system"}, {kNet, ""}}},
      {"the listing of /proc", {{"/proc", EMFILE}},
       {{kProc, "opendir \"/proc\": Too many open files"}, {kNet, ""}}},
      {"a process's stat", {{"2/stat", EMFILE}},
       {{kProc, "open \"/nonexistent/2/stat\": Too many open files"}, {kNet, ""}}},
      {"a process's statm", {{"1/statm", ENOMEM}},
       {{kProc, "open \"/nonexistent/1/statm\": Cannot allocate memory"}, {kNet, ""}}},
      {"a process that ended", {{"1/stat", ESRCH}}, {{kProc, ""}}, 1},
      {"a process gone before its statm", {{"2/statm", ENOENT}}, {{kProc, ""}}, 1},
      {"a process that denies access", {{"2/stat", EACCES}}, {{kProc, ""}}, 1},
      {"descriptors denied", {{"1/fd", EACCES}}, {{kProc, ""}}, 2},
      {"descriptors unreadable", {{"1/fd", EIO}},
       {{kProc, "stat \"/nonexistent/1/fd\": Input/output error"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Clock clock;
    Machine machine(clock);
    machine.failing = c.failing;
    Backend backend(machine, clock, Registry::Default());
    backend.Expect("Win32_PerfFormattedData_PerfProc_Process");
    for (const auto& [wql, want] : c.want) {
      SCOPED_TRACE(wql);
      auto set = backend.Execute(wql);
      if (!want.empty()) {
        ASSERT_FALSE(set.ok());
        EXPECT_EQ(set.error()->Error(), want);
        continue;
      }
      ASSERT_TRUE(set.ok()) << set.error()->Error();
      if (wql == kProc) {
        EXPECT_EQ(*(*set)->Count(), static_cast<std::int64_t>(c.processes + 2));
        for (sysinfo::common::Fetch f = (*set)->Next(); f.item; f = (*set)->Next()) {
          if (f.item->Get("Name")->s == "p1") {
            EXPECT_EQ(f.item->Get("HandleCount")->i, c.failing.contains("1/fd") ? 0 : 3);
          }
        }
      }
    }
  }
}

// The memory, processor, storage and network routes read no per-process
// file (counting the entries of /proc is not reading them); the process
// route reads each process's files.
TEST(RouteSources, OnlyTheProcessRouteReadsProcesses) {
  struct Case {
    const char* route;
    std::function<Error()> queries;
    bool reads_processes;
  } cases[] = {
      {"memory",
       [] {
         if (Error e = sysinfo::mem::PerfInfo().err) return e;
         return sysinfo::mem::VirtualMemory().err;
       },
       false},
      {"processor",
       [] {
         if (Error e = sysinfo::cpu::PerfInfo().err) return e;
         return sysinfo::cpu::ProcInfo().err;
       },
       false},
      {"storage",
       [] {
         if (Error e = sysinfo::disk::LogicalPartitionsStats().err) return e;
         if (Error e = sysinfo::disk::PhysicalDisksStats().err) return e;
         if (Error e = sysinfo::disk::LogicalDiskSize().err) return e;
         return sysinfo::disk::Info().err;
       },
       false},
      {"network",
       [] {
         auto set = sysinfo::common::Wmi().Execute(
             "SELECT BytesSentPerSec FROM Win32_PerfFormattedData_Tcpip_NetworkInterface");
         return set.ok() ? Error() : set.error();
       },
       false},
      {"process", [] { return sysinfo::process::PerfProcessStats().err; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route);
    Clock clock;
    CountingFiles files(std::string(PROCFS_TESTDATA) + "/small");
    Backend backend(files, clock, Registry::Default());
    Calls calls(files);
    sysinfo::common::ScopedPlatform platform(&backend, &calls);
    Error err = c.queries();
    ASSERT_EQ(err, nullptr) << err->Error();
    if (c.reads_processes) {
      EXPECT_EQ(files.ProcessFiles(),
                (std::vector<std::string>{"/proc/1/stat", "/proc/42/stat", "/proc/1/stat",
                                          "/proc/42/stat", "/proc/1/statm", "/proc/42/statm"}));
    } else {
      EXPECT_EQ(files.ProcessFiles(), std::vector<std::string>{});
    }
  }
}

}  // namespace
}  // namespace perfplugin::platform::procfs
