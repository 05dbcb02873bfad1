// The memory and processor classes and the system calls over a small
// captured /proc and /sys tree, with a ticker that never sleeps: its wait
// rewrites the rate sources, so the two readings of the window differ.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "platform/procfs/counting_files_test_util.h"
#include "platform/procfs/procfs.h"
#include "platform/procfs/system_calls.h"
#include "sysinfo/common/scripted_backend.h"
#include "sysinfo/cpu/cpu.h"
#include "sysinfo/mem/mem.h"

namespace perfplugin::platform::procfs {
namespace {

using ::testing::ElementsAre;

// Makes a fresh directory under TEST_TMPDIR, or /tmp when that is unset or empty, and removes it
// with everything inside when destroyed. Every path given to Write and Remove is appended to this
// root, so "/proc/meminfo" lands inside the tree.
class Tree {
 public:
  Tree() {
    const char* tmp = std::getenv("TEST_TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/procfs_classes.XXXXXX";
    root_ = ::mkdtemp(tmpl.data());
  }
  ~Tree() { std::filesystem::remove_all(root_); }
  // Creates any missing parent directories, then truncates the file. A second Write to the same
  // path replaces the whole text, which is how on_sleep swaps in the second reading.
  void Write(const std::string& path, const std::string& text) const {
    std::filesystem::path p = root_ + path;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::trunc) << text;
  }
  void Remove(const std::string& path) const { std::filesystem::remove_all(root_ + path); }
  const std::string& root() const { return root_; }

 private:
  std::string root_;
};

// Counts time only when asked to wait; the wait runs `on_sleep` first.
class FakeTicker final : public Ticker {
 public:
  std::int64_t NowNs() override { return now_; }
  // on_sleep runs before the clock moves, so the files it rewrites are what the reading after the
  // wait sees. The elapsed time is exactly the `ns` asked for, which the expectations below treat
  // as 0.25 s.
  void SleepNs(std::int64_t ns) override {
    if (on_sleep) on_sleep();
    now_ += ns;
  }
  // When this is left empty, a wait only advances the clock and both readings stay the same.
  std::function<void()> on_sleep;

 private:
  std::int64_t now_ = 1'000'000'000;
};

// The figures are in kB. MemTotal 8388608 kB is 8 GiB and MemAvailable 3145728 kB is 3 GiB, so 5
// GiB are used. Committed_AS 1048576 kB against CommitLimit 4194304 kB is 25%.
constexpr char kMeminfo[] =
    "MemTotal:        8388608 kB\n"
    "MemAvailable:    3145728 kB\n"
    "SUnreclaim:        65536 kB\n"
    "CommitLimit:     4194304 kB\n"
    "Committed_AS:    1048576 kB\n";  // no swap lines

// Two packages: cpu0 and cpu1 in package 0, cpu3 in package 1; cpu2 offline.
struct Machine {
  // Members are built in declaration order, so the tree and its root exist before `files` is built
  // on that root. `backend` and `calls` in turn take references to the members declared above
  // them.
  Tree tree;
  FakeTicker ticker;
  CountingFiles files{tree.root()};
  Backend backend{files, ticker, Registry::Default()};
  Calls calls{files};

  Machine() {
    tree.Write("/proc/meminfo", kMeminfo);
    tree.Write("/proc/vmstat", "pgmajfault 100\npswpout 50\n");
    // First reading: every tick count is zero except cpu3's idle figure of 900, which the second
    // reading lowers to 450.
    tree.Write("/proc/stat",
               "cpu  0 0 0 0 0 0 0 0\ncpu0 0 0 0 0\ncpu1 0 0 0 0\ncpu3 0 0 0 900\n"
               "intr 1000\nprocs_running 7\n");
    // The columns are labelled CPU0, CPU1 and CPU3, which matches the online CPUs rather than the
    // column positions. cpu0 goes from 10 to 35 interrupts, 25 over 0.25 s, which is 100 per
    // second.
    tree.Write("/proc/interrupts", "  CPU0 CPU1 CPU3\n 0: 10 10 10 timer\n");
    // cpu2 is absent from "0-1,3", so it gets no row. Three CPUs are online, and 7 running
    // processes minus 3 gives the expected queue length of 4.
    tree.Write("/sys/devices/system/cpu/online", "0-1,3\n");
    tree.Write("/sys/devices/system/cpu/cpu0/topology/physical_package_id", "0\n");
    tree.Write("/sys/devices/system/cpu/cpu1/topology/physical_package_id", "0\n");
    tree.Write("/sys/devices/system/cpu/cpu3/topology/physical_package_id", "1\n");
    // The values are in kHz: 2400000 is 2400 MHz. The expectations average only CPUs that have a
    // frequency, so package 0 and _Total are both (2400+1200)/2 = 1800, while cpu3 reports 0.
    tree.Write("/sys/devices/system/cpu/cpu0/cpufreq/scaling_cur_freq", "2400000\n");
    tree.Write("/sys/devices/system/cpu/cpu1/cpufreq/scaling_cur_freq", "1200000\n");
    // cpu3 has no cpufreq directory.
    tree.Write("/proc/1/status", "Name:\tinit\nUid:\t0\t0\t0\t0\n");
    tree.Write("/proc/42/status", "Name:\tsh\nUid:\t1000\t0\t0\t0\n");
    tree.Write("/proc/self/status", "Uid:\t5\n");
    ticker.on_sleep = [this] {
      // vmstat goes from 100 to 150 major faults and from 50 to 60 pages out. (50+10)/0.25 s is
      // 240 pages per second, and 10/0.25 s is 40 pages output per second.
      tree.Write("/proc/vmstat", "pgmajfault 150\npswpout 60\n");
      // Over the window the "cpu" total grows by 1000 ticks: 400 user and 500 idle give 40% user,
      // 50% idle and 50% busy. intr grows by 250, which over 0.25 s is 1000 per second.
      tree.Write("/proc/stat",
                 "cpu  400 0 100 500 0 0 0 0\n"
                 "cpu0 60 0 20 20\n"   // 100 ticks
                 "cpu1 0 0 0 100\n"    // idle
                 "cpu3 40 0 10 450\n"  // idle went backwards: 50 ticks
                 "intr 1250\nprocs_running 7\n");
      tree.Write("/proc/interrupts", "  CPU0 CPU1 CPU3\n 0: 35 10 5 timer\n");
    };
  }
};

TEST(ProcfsMemoryClasses, AnswerTheMemoryQueries) {
  Machine m;
  sysinfo::common::ScopedPlatform platform(&m.backend, &m.calls);

  auto counters = sysinfo::mem::PerfInfo();
  ASSERT_EQ(counters.err, nullptr) << counters.err->Error();
  ASSERT_EQ(counters.rows.size(), 1u);
  const auto& c = counters.rows[0];
  EXPECT_EQ(c.AvailableBytes, 3145728ull * 1024);
  EXPECT_EQ(c.CommittedBytes, 1048576ull * 1024);
  // 1048576 / 4194304 = 25%.
  EXPECT_EQ(c.PercentCommittedBytesInUse, 25u);
  EXPECT_EQ(c.FreeSystemPageTableEntries, 0u);
  EXPECT_EQ(c.PagesPerSec, 240u) << "(50 faults + 10 pages out) over 0.25 s";
  EXPECT_EQ(c.PoolNonpagedBytes, 65536ull * 1024);
  EXPECT_EQ(c.PagesOutputPerSec, 40u);

  sysinfo::mem::VirtualMemoryResult vm = sysinfo::mem::VirtualMemory();
  ASSERT_EQ(vm.err, nullptr) << vm.err->Error();
  EXPECT_EQ(vm.stat->Total, 8ull << 30);
  EXPECT_EQ(vm.stat->Available, 3ull << 30);
  EXPECT_EQ(vm.stat->Used, 5ull << 30);
  // 5 GiB used out of 8 GiB is 62.5%, and the expected 63.0 shows the percentage is rounded to a
  // whole number.
  EXPECT_EQ(vm.stat->UsedPercent, 63.0);
  // With no swap lines, the total virtual size equals MemTotal alone.
  EXPECT_EQ(vm.stat->TotalVirtual, 8ull << 30) << "no swap";
  EXPECT_EQ(vm.stat->AvailableVirtual, 3ull << 30);
}

TEST(ProcfsProcessorClasses, AnswerTheProcessorQueries) {
  Machine m;
  // A directory named by a number counts as a process even when it holds no status file.
  m.tree.Write("/proc/100/stat", "x");
  // /proc/sys is not named by a number, so it is not counted.
  m.tree.Write("/proc/sys/x", "");
  sysinfo::common::ScopedPlatform platform(&m.backend, &m.calls);

  auto info = sysinfo::cpu::PerfInfo();
  ASSERT_EQ(info.err, nullptr) << info.err->Error();
  std::vector<std::string> names;
  for (const auto& r : info.rows) names.push_back(r.Name);
  // The order is the machine total first, then one "package,_Total" row per package, then one
  // "package,cpu" row per CPU.
  EXPECT_THAT(names, ElementsAre("_Total", "0,_Total", "1,_Total", "0,0", "0,1", "1,3"));
  // Package 0 is cpu0 plus cpu1: 200 ticks, with 60 user (30%) and 120 idle (60%), so 40% busy.
  // cpu3 has 50 counted ticks (40 user, 10 system) because its falling idle counts as 0, giving
  // 80% user and 100% busy. cpu3's interrupts fall from 10 to 5, so its rate is 0.
  struct Want {
    std::uint64_t user, idle, util;
    std::uint32_t interrupts, mhz;
  } want[] = {
      {40, 50, 50, 1000, 1800},  // _Total: 1000 ticks; intr 250 over 0.25 s
      {30, 60, 40, 100, 1800},   // package 0: 200 ticks
      {80, 0, 100, 0, 0},        // package 1: cpu3
      {60, 20, 80, 100, 2400},
      {0, 100, 0, 0, 1200},
      {80, 0, 100, 0, 0},
  };
  ASSERT_EQ(info.rows.size(), std::size(want));
  for (std::size_t i = 0; i < info.rows.size(); ++i) {
    SCOPED_TRACE(info.rows[i].Name);
    EXPECT_EQ(info.rows[i].PercentUserTime, want[i].user);
    EXPECT_EQ(info.rows[i].PercentIdleTime, want[i].idle);
    EXPECT_EQ(info.rows[i].PercentProcessorTime, want[i].util);
    EXPECT_EQ(info.rows[i].InterruptsPerSec, want[i].interrupts);
    EXPECT_EQ(info.rows[i].ProcessorFrequency, want[i].mhz);
  }

  auto system = sysinfo::cpu::ProcInfo();
  ASSERT_EQ(system.err, nullptr) << system.err->Error();
  ASSERT_EQ(system.rows.size(), 1u);
  // 1, 42 and 100 are processes; self and sys are not.
  EXPECT_EQ(system.rows[0].Processes, 3u) << "1, 42 and 100; not self or sys";
  EXPECT_EQ(system.rows[0].ProcessorQueueLength, 4u) << "7 running over 3 online CPUs";
}

// The system and memory-status queries must not take the sampling window, so neither one waits on
// the ticker.
TEST(ProcfsProcessorClasses, SystemQueryDoesNotWaitForTheWindow) {
  Machine m;
  sysinfo::common::ScopedPlatform platform(&m.backend, &m.calls);
  auto system = sysinfo::cpu::ProcInfo();
  ASSERT_EQ(system.err, nullptr);
  EXPECT_FALSE(m.backend.window().Taken());
  auto vm = sysinfo::mem::VirtualMemory();
  ASSERT_EQ(vm.err, nullptr);
  EXPECT_FALSE(m.backend.window().Taken());
}

constexpr char kInfoQuery[] =
    "SELECT Name, ProcessorFrequency FROM Win32_PerfFormattedData_Counters_ProcessorInformation";
constexpr char kSystemQuery[] = "SELECT Name, Processes FROM Win32_PerfFormattedData_PerfOS_System";

// The rows of `wql` as "Name" or "Name MHz", or "error: <text>".
std::vector<std::string> Rows(Backend& backend, const std::string& wql) {
  auto set = backend.Execute(wql);
  if (!set.ok()) return {"error: " + set.error()->Error()};
  std::vector<std::string> rows;
  for (sysinfo::common::Fetch f = (*set)->Next(); f.item; f = (*set)->Next()) {
    std::string row = f.item->Get("Name")->s;
    std::optional<sysinfo::common::Variant> mhz = f.item->Get("ProcessorFrequency");
    if (mhz && mhz->type == sysinfo::common::VarType::kI4) row += " " + std::to_string(mhz->i);
    rows.push_back(row);
  }
  return rows;
}

// A topology, frequency or online-list file that cannot be read fails the
// query with an error naming the file and the reason: no CPU lands under
// package 0, none loses its frequency.
TEST(ProcfsProcessorClasses, UnreadableTopologyFailsTheQueryNamingIt) {
  struct Case {
    const char* path;
    int err;
    bool system_fails;  // the online list is read by both classes
  } cases[] = {
      {"/sys/devices/system/cpu/cpu3/topology/physical_package_id", EACCES, false},
      {"/sys/devices/system/cpu/cpu3/topology/physical_package_id", EMFILE, false},
      {"/sys/devices/system/cpu/cpu0/cpufreq/scaling_cur_freq", EMFILE, false},
      {"/sys/devices/system/cpu/cpu1/cpufreq/scaling_cur_freq", EIO, false},
      {"/sys/devices/system/cpu/online", EACCES, true},
      {"/sys/devices/system/cpu/online", EMFILE, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + ": " + std::strerror(c.err));
    Machine m;
    // Opening this path is made to fail with the given errno. The query must then fail with
    // "open", the full quoted path under the root, and strerror of that errno.
    m.files.failures[c.path] = c.err;
    const std::vector<std::string> want = {"error: open \"" + m.tree.root() + c.path +
                                           "\": " + std::strerror(c.err)};
    EXPECT_EQ(Rows(m.backend, kInfoQuery), want);
    if (c.system_fails) {
      EXPECT_EQ(Rows(m.backend, kSystemQuery), want);
    } else {
      // A failure in a per-CPU file leaves the system class untouched, and it answers one row
      // whose Name is empty.
      EXPECT_EQ(Rows(m.backend, kSystemQuery), std::vector<std::string>{""});
    }
  }
}

// A file that does not exist is an absent figure: no cpufreq (a virtual
// machine) is 0 MHz, no topology is package 0, no online list counts the
// CPUs of /proc/stat.
TEST(ProcfsProcessorClasses, MissingTopologyFileIsAnAbsentFigure) {
  using V = std::vector<std::string>;
  // 1,_Total and 1,3 show 0 because cpu3 has no cpufreq.
  const V all = {"_Total 1800", "0,_Total 1800", "1,_Total 0", "0,0 2400", "0,1 1200", "1,3 0"};
  struct Case {
    const char* path;
    V want;
  } cases[] = {
      {"/sys/devices/system/cpu/cpu0/cpufreq/scaling_cur_freq",
       {"_Total 1200", "0,_Total 1200", "1,_Total 0", "0,0 0", "0,1 1200", "1,3 0"}},
      {"/sys/devices/system/cpu/cpu3/topology/physical_package_id",
       {"_Total 1800", "0,_Total 1800", "0,0 2400", "0,1 1200", "0,3 0"}},
      {"/sys/devices/system/cpu/online", all},
      {"", all},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Machine m;
    // The empty path injects no failure and gives the baseline rows.
    if (*c.path != '\0') m.files.failures[c.path] = ENOENT;
    EXPECT_EQ(Rows(m.backend, kInfoQuery), c.want);
    EXPECT_EQ(Rows(m.backend, kSystemQuery), V{""});
  }
}

TEST(ProcfsSystemCalls, MemoryStatusFailsWithoutMeminfo) {
  Machine m;
  // With the file removed, the call fails, and the error text must name /proc/meminfo.
  m.tree.Remove("/proc/meminfo");
  Result<sysinfo::common::MemoryStatus> s = m.calls.GlobalMemoryStatus();
  ASSERT_FALSE(s.ok());
  EXPECT_THAT(s.error()->Error(), ::testing::HasSubstr("/proc/meminfo"));
}

TEST(ProcfsSystemCalls, Privileges) {
  Machine m;
  EXPECT_EQ(m.calls.EnablePrivilege("SeDebugPrivilege"), nullptr);
  EXPECT_EQ(m.calls.EnablePrivilege("SeBackupPrivilege"), nullptr);
  // Matching is exact: another case, a trailing blank or an empty name fails with the same message
  // followed by the name.
  for (const char* name : {"SeNoSuchPrivilege", "sedebugprivilege", "", "SeDebugPrivilege "}) {
    SCOPED_TRACE(name);
    Error err = m.calls.EnablePrivilege(name);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->Error(), std::string("A specified privilege does not exist: ") + name);
  }
}

TEST(ProcfsSystemCalls, OwnersAreLookedUpOncePerUserId) {
  Tree tree;
  Files files(tree.root());
  tree.Write("/proc/1/status", "Name:\tinit\nUid:\t0\t0\t0\t0\n");
  tree.Write("/proc/2/status", "Uid:\t0\t0\t0\t0\n");
  tree.Write("/proc/42/status", "Name:\tsh\nUid:\t1000\t0\t0\t0\n");
  tree.Write("/proc/43/status", "Uid:\t4294967295\n");
  tree.Write("/proc/44/status", "Uid:\t4294967296\n");
  tree.Write("/proc/45/status", "Name:\tcut\nUi");
  // Counts each call of the injected account lookup per user id, so the test can check caching.
  std::map<std::uint32_t, int> asked;
  Calls calls(files, [&asked](std::uint32_t uid) -> std::optional<std::string> {
    ++asked[uid];
    if (uid == 0) return "root";
    if (uid == 1000) return "alice";
    return std::nullopt;
  });

  struct Case {
    std::uint32_t pid;
    std::string owner;  // "" when the lookup fails
    std::string err;
  } cases[] = {
      {1, "root", ""},
      {2, "root", ""},
      {42, "alice", ""},
      {43, "", "owner of process 43: user id 4294967295 has no account"},
      {44, "", "owner of process 44: no user id in its status"},
      {45, "", "owner of process 45: no user id in its status"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pid);
    Result<std::string> owner = calls.ProcessOwner(c.pid);
    if (c.err.empty()) {
      ASSERT_TRUE(owner.ok()) << owner.error()->Error();
      EXPECT_EQ(*owner, c.owner);
    } else {
      ASSERT_FALSE(owner.ok());
      EXPECT_EQ(owner.error()->Error(), c.err);
    }
  }
  // Two processes are owned by uid 0, yet the lookup runs once for it, because the Calls object
  // keeps the answer.
  EXPECT_EQ(asked[0], 1) << "cached within the run";
  EXPECT_EQ(asked[1000], 1);

  // pid 99 has no status file, and the error both names the process and names that path.
  Result<std::string> gone = calls.ProcessOwner(99);
  ASSERT_FALSE(gone.ok());
  EXPECT_THAT(gone.error()->Error(), ::testing::StartsWith("owner of process 99: "));
  EXPECT_THAT(gone.error()->Error(), ::testing::HasSubstr("/proc/99/status"));
}

TEST(ProcfsSystemCalls, RealOwnerOfThisProcess) {
  // An empty root reads the host's real /proc.
  Files files("");
  Calls calls(files);
  Result<std::string> owner = calls.ProcessOwner(static_cast<std::uint32_t>(::getpid()));
  struct passwd* pw = ::getpwuid(::getuid());
  if (pw == nullptr) GTEST_SKIP() << "this user id has no account";
  ASSERT_TRUE(owner.ok()) << owner.error()->Error();
  EXPECT_EQ(*owner, pw->pw_name);
}

TEST(ProcfsSystemCalls, OwnersFromTheAccountFileBelowTheRoot) {
  Tree tree;
  Files files(tree.root());
  // The account file is read from beneath the tree root, not from the host. uid 1000 appears
  // twice, and the first name must be returned.
  tree.Write("/etc/passwd",
             "root:x:0:0:root:/root:/bin/bash\n"
             "alice:x:1000:1000::/home/alice:/bin/sh\n"
             "alias:x:1000:1000::/home/alias:/bin/sh\n");
  tree.Write("/proc/1/status", "Uid:\t0\t0\t0\t0\n");
  tree.Write("/proc/42/status", "Uid:\t1000\t0\t0\t0\n");
  tree.Write("/proc/43/status", "Uid:\t54321\t0\t0\t0\n");
  Calls calls(files);
  Result<std::string> root = calls.ProcessOwner(1);
  ASSERT_TRUE(root.ok()) << root.error()->Error();
  EXPECT_EQ(*root, "root");
  Result<std::string> alice = calls.ProcessOwner(42);
  ASSERT_TRUE(alice.ok()) << alice.error()->Error();
  EXPECT_EQ(*alice, "alice") << "the first line of an id wins";
  Result<std::string> none = calls.ProcessOwner(43);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error()->Error(), "owner of process 43: user id 54321 has no account");

  // When there is no account file under the root, even uid 0 has no account.
  Tree empty;
  Files no_file(empty.root());
  empty.Write("/proc/1/status", "Uid:\t0\t0\t0\t0\n");
  Result<std::string> unknown = Calls(no_file).ProcessOwner(1);
  ASSERT_FALSE(unknown.ok()) << "no account file: no account";
  EXPECT_EQ(unknown.error()->Error(), "owner of process 1: user id 0 has no account");
}

TEST(ParsePasswd, NamesByUserId) {
  // Each rejected line in the text is missing from this map: a comment line, lines starting with
  // '+' or '-', an empty name, signed ids, an id above 32 bits, a line with too few fields, and a
  // blank before the id. The later duplicate of uid 0 is also left out.
  const std::map<std::uint32_t, std::string> want = {
      {0, "root"}, {7, "lp"}, {4294967295u, "top"}, {65534, "nobody"}};
  const std::string text =
      "root:x:0:0:root:/root:/bin/bash\n"
      "# a comment:x:1:1\n"
      "+nis:x:2:2::/:/bin/sh\n"
      "-gone:x:3:3::/:/bin/sh\n"
      ":x:4:4::/:/bin/sh\n"
      "neg:x:-5:5::/:/bin/sh\n"
      "plus:x:+6:6::/:/bin/sh\n"
      "lp:x:7:7:lp:/var/spool/lpd:/usr/sbin/nologin\n"
      "big:x:4294967296:1::/:/bin/sh\n"
      "top:x:4294967295:1::/:/bin/sh\n"
      "short:x:8\n"
      "blank:x: 9:9::/:/bin/sh\n"
      "root2:x:0:0::/:/bin/sh\n"
      "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin";  // no final line feed
  EXPECT_EQ(ParsePasswd(text), want);
  // Every prefix of the text must yield only ids from `want`, each with a name that is a prefix of
  // the wanted one. For example, a cut at "top:x:42949" must not produce uid 42949.
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    SCOPED_TRACE(cut);
    std::map<std::uint32_t, std::string> got = ParsePasswd(text.substr(0, cut));
    for (const auto& [uid, name] : got) {
      auto it = want.find(uid);
      ASSERT_NE(it, want.end()) << uid;
      // A cut inside the last name leaves a prefix of it.
      EXPECT_TRUE(it->second.starts_with(name)) << name;
    }
  }
}

TEST(ParseRealUid, FirstNumberOfTheUidLine) {
  EXPECT_EQ(ParseRealUid("Uid:\t1000\t1001\t1002\t1003\n"), 1000u);
  // Blanks as well as tabs separate the numbers, and only the first Uid line is read.
  EXPECT_EQ(ParseRealUid("Name:\tx\nUid: 7 8\nUid: 9\n"), 7u);
  // A sign on the number, a line without a number, a file without a Uid line and empty text all
  // give no uid.
  EXPECT_EQ(ParseRealUid("Uid:\t-1\n"), std::nullopt);
  EXPECT_EQ(ParseRealUid("Uid:\t+1\n"), std::nullopt);
  EXPECT_EQ(ParseRealUid("Uid:\n"), std::nullopt);
  EXPECT_EQ(ParseRealUid("Gid:\t5\n"), std::nullopt);
  EXPECT_EQ(ParseRealUid(""), std::nullopt);
}

}  // namespace
}  // namespace perfplugin::platform::procfs
