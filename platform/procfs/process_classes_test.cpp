/*
 * Tests the process class in two layers: first the pure parsers and row builder with hand-made
 * texts, including cut input and 64-bit limits, then whole queries through a Backend over a
 * temporary /proc and /sys tree. In the whole-query tests a fake ticker rewrites the files when
 * the window sleeps, so the two readings differ by a known amount over a known 0.25 s. The same
 * fixture also drives the storage and network classes, checking figures that several classes must
 * agree on.
 */
#include "platform/procfs/process_classes.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/procfs/counting_files_test_util.h"
#include "platform/procfs/procfs.h"
#include "sysinfo/common/scripted_backend.h"
#include "sysinfo/disk/disk.h"
#include "sysinfo/process/process.h"

namespace perfplugin::platform::procfs {
namespace {

namespace fs = std::filesystem;

// A stat line whose name holds a blank and both parentheses; fields 14, 15, 20, 22, 23 and 24 read
// 120, 55, 3, 9000, 8388608 and 300.
constexpr char kStat[] =
    "1234 (my (odd) name) S 1 1234 1234 0 -1 4194560 500 0 0 0 120 55 0 0 20 0 3 0 9000 "
    "8388608 300 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 17 2 0 0 0 0 0\n";

TEST(ProcessParse, Stat) {
  std::optional<process::ProcStat> s = process::ParseStat(kStat);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->pid, 1234);
  EXPECT_EQ(s->comm, "my (odd) name");
  EXPECT_EQ(s->utime, 120u);
  EXPECT_EQ(s->stime, 55u);
  EXPECT_EQ(s->num_threads, 3u);
  EXPECT_EQ(s->starttime, 9000u);
  EXPECT_EQ(s->vsize, 8388608u);
  EXPECT_EQ(s->rss, 300u);
}

TEST(ProcessParse, StatCutAtEveryByte) {
  const std::string text = kStat;
  const std::size_t rss_end = text.find(" 18446744073709551615");
  for (std::size_t n = 0; n < text.size(); ++n) {
    SCOPED_TRACE(n);
    std::optional<process::ProcStat> s = process::ParseStat(text.substr(0, n));
    // rss_end is the index just past "300". Cutting before its first digit leaves rss empty and
    // must fail, while a cut inside it may yield 3 or 30.
    if (n < rss_end - 2) {
      EXPECT_FALSE(s.has_value());
    } else if (s) {
      EXPECT_EQ(s->vsize, 8388608u);  // rss may be cut short, never anything else
    }
  }
  // Field 14 (utime) reads "-11", which is not an unsigned number.
  EXPECT_FALSE(process::ParseStat("12 (x) S 1 2 3 4 5 6 7 8 9 10 -11 12 13").has_value());
  // The pid "x" is not a number.
  EXPECT_FALSE(process::ParseStat("x (a) S").has_value());
  // There is no "(" at all.
  EXPECT_FALSE(process::ParseStat("12 a) S").has_value());
}

TEST(ProcessParse, Statm) {
  std::optional<process::ProcStatm> m = process::ParseStatm("2048 300 100 10 0 500 0\n");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->size, 2048u);
  EXPECT_EQ(m->resident, 300u);
  EXPECT_EQ(m->shared, 100u);
  EXPECT_FALSE(process::ParseStatm("2048 300").has_value());
  // A negative third number fails, as it is not a count.
  EXPECT_FALSE(process::ParseStatm("2048 300 -1").has_value());
  EXPECT_FALSE(process::ParseStatm("").has_value());
}

TEST(ProcessParse, CpuIdleTicks) {
  // Idle 1000 plus iowait 50.
  EXPECT_EQ(process::CpuIdleTicks("cpu  10 2 30 1000 50 1 2 0 0 0\ncpu0 1 1 1 1 1\n"), 1050u);
  // Only per-CPU lines are present; without the aggregate "cpu " line there is no answer.
  EXPECT_EQ(process::CpuIdleTicks("cpu0 1 1 1 1 1\n"), std::nullopt);
  // The aggregate line stops before iowait.
  EXPECT_EQ(process::CpuIdleTicks("cpu  10 2 30 1000"), std::nullopt);
}

TEST(ProcessParse, Rows) {
  // Each process read 250 ms after its baseline, at its own moment.
  auto sample = [](std::int32_t pid, std::string comm, std::uint64_t ticks, std::uint64_t start) {
    process::ProcessSample s;
    s.stat.pid = pid;
    s.stat.comm = std::move(comm);
    s.stat.utime = ticks;
    s.stat.starttime = start;
    s.stat.num_threads = 2;
    s.stat.vsize = 1000;
    s.stat.rss = 3;
    // Reads are spread by pid: pid 3 is read at 1.55 s, which is 0.55 s after the 1.0 s pass start
    // that its missing baseline falls back to.
    s.ns = 1'250'000'000 + pid * 100'000'000;
    s.statm = {10, 5, 2};
    s.handles = 4;
    return s;
  };
  auto base = [](std::int32_t pid, std::uint64_t start, std::uint64_t ticks) {
    return process::CpuBaseline{pid, start, ticks, 1'000'000'000 + pid * 100'000'000};
  };
  process::RowInputs in;
  in.ticks_per_sec = 100;
  in.page_size = 4096;
  in.idle_ticks = 50;
  in.idle_elapsed_ns = 250'000'000;
  in.pass_start_ns = 1'000'000'000;
  // pid 1 matches its baseline; pid 2's starttime 7 differs from 6, so it counts as reused; pid 3
  // has no baseline; pid 4's ticks fell from 9 to 5.
  std::vector<process::ProcessRow> rows = process::BuildProcessRows(
      {sample(1, "bash", 110, 5), sample(2, "bash", 40, 7), sample(3, "bash", 10, 9),
       sample(4, "sh", 5, 9)},
      {base(1, 5, 100), base(2, 6, 30), base(4, 9, 9)}, in);
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0].Name, "Idle");
  EXPECT_EQ(rows[0].PercentProcessorTime, 200u);  // 50 ticks over 0.25 s
  EXPECT_EQ(rows[2].Name, "bash");
  // 10 ticks over 0.25 s at 100 Hz.
  EXPECT_EQ(rows[2].PercentProcessorTime, 40u);
  EXPECT_EQ(rows[3].Name, "bash#1");
  // pid reused: from 0, since the first pass began (0.45 s before its read)
  EXPECT_EQ(rows[3].PercentProcessorTime, 88u);
  EXPECT_EQ(rows[4].Name, "bash#2");
  EXPECT_EQ(rows[4].PercentProcessorTime, 18u);  // started within the window: 10 ticks in 0.55 s
  EXPECT_EQ(rows[5].PercentProcessorTime, 0u);   // went backwards
  // WorkingSet is rss (3 pages), while PrivateBytes is statm resident minus shared, 5 − 2, which
  // is also 3 pages.
  EXPECT_EQ(rows[2].WorkingSet, 3u * 4096);
  EXPECT_EQ(rows[2].PrivateBytes, 3u * 4096);
  EXPECT_EQ(rows[2].WorkingSetPrivate, 3u * 4096);
  EXPECT_EQ(rows[1].Name, "_Total");
  EXPECT_EQ(rows[1].IDProcess, 0u);
  // _Total adds the Idle row's 200 to the processes' percentages, and sums the 4 handles, 2
  // threads and 1000 virtual bytes of each of the four processes.
  EXPECT_EQ(rows[1].PercentProcessorTime, 200u + 40 + 88 + 18);
  EXPECT_EQ(rows[1].HandleCount, 16u);
  EXPECT_EQ(rows[1].ThreadCount, 8u);
  EXPECT_EQ(rows[1].VirtualBytes, 4000u);

  // A process may call itself by a built-in row's name: it is numbered
  // after that row.
  std::vector<process::ProcessRow> named = process::BuildProcessRows(
      {sample(5, "_Total", 1, 1), sample(6, "Idle", 1, 1), sample(7, "_Total", 1, 1)}, {}, in);
  // Two built-in rows plus three processes.
  ASSERT_EQ(named.size(), 5u);
  EXPECT_EQ(named[0].Name, "Idle");
  EXPECT_EQ(named[1].Name, "_Total");
  // The built-in _Total already holds the first count, so the process gets #1.
  EXPECT_EQ(named[2].Name, "_Total#1");
  EXPECT_EQ(named[3].Name, "Idle#1");
  EXPECT_EQ(named[4].Name, "_Total#2");
}

// Every conversion of a computed figure to an integer is guarded: a CPU
// time of 2^64-1 ticks over a short interval is far past 64 bits.
TEST(ProcessParse, CpuPercentAtTheLimits) {
  constexpr std::uint64_t kMax = UINT64_MAX;
  struct Case {
    const char* name;
    std::uint64_t ticks;
    std::int64_t elapsed_ns;
    std::uint64_t hz;
    std::uint64_t want;
  } cases[] = {
      {"a second's ticks in a second", 100, 1'000'000'000, 100, 100},
      {"a tick too few", 99, 1'000'000'000, 100, 99},
      {"2^64-1 ticks in 250 ms", kMax, 250'000'000, 100, kMax},
      {"2^64-1 ticks in 1 ns", kMax, 1, 1, kMax},
      {"no time", 5, 0, 100, 0},
      {"time backwards", 5, -1, 100, 0},
      {"no tick rate", 5, 1, 0, 0},
      {"no ticks", 0, 1, 100, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(process::CpuPercent(c.ticks, c.elapsed_ns, c.hz), c.want);
  }
  // The sums of "_Total" saturate too.
  process::ProcessSample p;
  // Two processes, each with 2^64−1 + 2^64−1 ticks and 2^64−1 pages: each row and their sums must
  // stay at the maximum.
  p.stat.utime = kMax;
  p.stat.stime = kMax;
  p.stat.rss = kMax;
  p.ns = 1;
  // Default inputs: 100 ticks a second and 4096-byte pages.
  process::RowInputs in;
  // With no baseline, each process counts from pass_start_ns 0 to its read at 1 ns.
  in.pass_start_ns = 0;
  std::vector<process::ProcessRow> rows = process::BuildProcessRows({p, p}, {}, in);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[2].PercentProcessorTime, kMax);
  EXPECT_EQ(rows[2].WorkingSet, kMax);
  EXPECT_EQ(rows[1].PercentProcessorTime, kMax);
  EXPECT_EQ(rows[1].WorkingSet, kMax);
}

// Sizes past 32 bits saturate at 4294967295, and a size of 0 or any non-proc tree asks for a
// listing.
TEST(ProcessParse, HandlesFromSize) {
  struct Case {
    std::uint64_t size;
    bool is_proc;
    std::optional<std::uint32_t> want;
  } cases[] = {
      {0, true, std::nullopt},  // an older kernel, or no descriptor: list it
      {1, true, 1u},
      {3, true, 3u},
      {4294967295u, true, 4294967295u},
      {4294967296u, true, 4294967295u},
      {4096, false, std::nullopt},  // a directory's size elsewhere is no count
      {0, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + (c.is_proc ? " proc" : " other"));
    EXPECT_EQ(process::HandlesFromSize(c.size, c.is_proc), c.want);
  }
}

// A captured /proc and /sys tree in a temporary directory; the fake ticker
// swaps in the second reading's files when the window waits.
class Fixture : public ::testing::Test {
 protected:
  // Creates a fresh directory under TEST_TMPDIR, or /tmp, by filling in the XXXXXX of the
  // template; the destructor removes it along with everything written.
  Fixture() {
    const char* tmp = std::getenv("TEST_TMPDIR");
    std::string tmpl = std::string(tmp != nullptr ? tmp : "/tmp") + "/procfs_fixture.XXXXXX";
    root_ = ::mkdtemp(tmpl.data());
  }
  ~Fixture() override { fs::remove_all(root_); }

  // Writes `text` at `path` under the root, creating the parent directories first.
  void Write(const std::string& path, const std::string& text) {
    fs::path p = root_ + path;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  void Dir(const std::string& path) { fs::create_directories(root_ + path); }

  class FakeTicker final : public Ticker {
   public:
    std::int64_t NowNs() override { return now; }
    // Runs on_sleep only on the first sleep, before advancing the clock, so the window's second
    // reading sees the rewritten files.
    void SleepNs(std::int64_t ns) override {
      if (on_sleep) on_sleep();
      on_sleep = nullptr;
      now += ns;
    }
    std::int64_t now = 1'000'000'000;
    std::function<void()> on_sleep;
  };

  // Files whose statvfs answers from a table and records every path asked.
  class FixtureFiles final : public Files {
   public:
    using Files::Files;
    Result<FsStat> StatFs(std::string_view path) const override {
      asked.emplace_back(path);
      auto it = space.find(std::string(path));
      if (it == space.end()) return NewError("statvfs " + std::string(path) + ": no such file");
      return it->second;
    }
    std::map<std::string, FsStat> space;
    mutable std::vector<std::string> asked;
  };

  std::string root_;
  FakeTicker ticker_;
};

// Goes the whole way from the process query down to the files; only pids whose statm can be read
// get rows.
TEST_F(Fixture, ProcessesThroughTheQuery) {
  // The machine's idle+iowait goes from 1050 here to 1160 after the sleep, a difference of 110
  // ticks.
  Write("/proc/stat", "cpu  10 0 10 1000 50 0 0 0 0 0\n");
  Write("/proc/1/stat", "1 (init) S 0 1 1 0 -1 0 0 0 0 0 100 50 0 0 20 0 1 0 5 4096 10\n");
  Write("/proc/1/statm", "1 10 4 0 0 0 0\n");
  // The fd directory holds three entries, two directories and one file, so init's count is 3
  // whichever kind each entry is.
  Dir("/proc/1/fd/0");
  Dir("/proc/1/fd/1");
  Write("/proc/1/fd/2", "");
  Write("/proc/7/stat", "7 (sh) S 1 7 7 0 -1 0 0 0 0 0 1 1 0 0 20 0 2 0 50 8192 20\n");
  Write("/proc/7/statm", "1 20 4 0 0 0 0\n");
  // pid 9's stat is not rewritten, so it shows no CPU time but still gets a row, named sh#1.
  Write("/proc/9/stat", "9 (sh) S 1 9 9 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 60 100 1\n");
  Write("/proc/9/statm", "1 1 1 0 0 0 0\n");
  // Listed, but its files are gone before the reads.
  Dir("/proc/20");
  // Gone between the window's reading and the class's reads.
  Write("/proc/30/stat", "30 (gone) S 1 30 30 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 70 100 1\n");
  // init's utime+stime goes from 150 to 175 (25 ticks), and pid 7's from 2 to 4 (2 ticks).
  ticker_.on_sleep = [&] {
    Write("/proc/stat", "cpu  10 0 10 1100 60 0 0 0 0 0\n");
    Write("/proc/1/stat", "1 (init) S 0 1 1 0 -1 0 0 0 0 0 120 55 0 0 20 0 1 0 5 4096 10\n");
    Write("/proc/7/stat", "7 (sh) S 1 7 7 0 -1 0 0 0 0 0 3 1 0 0 20 0 2 0 50 8192 20\n");
  };
  FixtureFiles files(root_);
  Backend backend(files, ticker_, Registry::Default());
  sysinfo::common::ScriptedCalls calls;
  sysinfo::common::ScopedPlatform platform(&backend, &calls);
  auto got = sysinfo::process::PerfProcessStats();
  ASSERT_EQ(got.err, nullptr) << got.err->Error();
  const std::uint64_t hz = static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK));
  const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  auto pct = [&](std::uint64_t ticks) { return ticks * 100 * 4 / hz; };  // over 0.25 s
  // Idle, _Total, init, sh and sh#1; pids 20 and 30 give no row.
  ASSERT_EQ(got.rows.size(), 5u);
  EXPECT_EQ(got.rows[0].Name, "Idle");
  EXPECT_EQ(got.rows[0].PercentProcessorTime, pct(110));
  EXPECT_EQ(got.rows[2].Name, "init");
  EXPECT_EQ(got.rows[2].IDProcess, 1u);
  EXPECT_EQ(got.rows[2].PercentProcessorTime, pct(25));
  EXPECT_EQ(got.rows[2].HandleCount, 3u);
  EXPECT_EQ(got.rows[2].ThreadCount, 1u);
  EXPECT_EQ(got.rows[2].VirtualBytes, 4096u);
  EXPECT_EQ(got.rows[2].WorkingSet, 10 * page);
  // statm resident 10 minus shared 4 gives 6 private pages, while WorkingSet is stat's rss of 10.
  EXPECT_EQ(got.rows[2].PrivateBytes, 6 * page);
  EXPECT_EQ(got.rows[2].WorkingSetPrivate, 6 * page);
  EXPECT_EQ(got.rows[3].Name, "sh");
  EXPECT_EQ(got.rows[3].PercentProcessorTime, pct(2));
  EXPECT_EQ(got.rows[3].HandleCount, 0u);  // no fd directory
  EXPECT_EQ(got.rows[4].Name, "sh#1");
  EXPECT_EQ(got.rows[4].IDProcess, 9u);
  EXPECT_EQ(got.rows[1].Name, "_Total");
  // pid 9 adds pct(0).
  EXPECT_EQ(got.rows[1].PercentProcessorTime, pct(110) + pct(25) + pct(2));
  EXPECT_EQ(got.rows[1].ThreadCount, 4u);
}

// A listing of /proc that ends in an error fails the process query naming
// the directory, never a shorter list of processes; the system query's
// count of processes fails alike (its collector then logs a WARN line and
// reads 0).
TEST_F(Fixture, FailedListingOfProcFailsItsQueries) {
  // Enough for both queries to answer when /proc is listed whole.
  Write("/proc/stat", "cpu  10 0 10 1000 50 0 0 0 0 0\ncpu0 10 0 10 1000 50 0 0 0 0 0\nprocs_running 1\n");
  Write("/proc/1/stat", "1 (init) S 0 1 1 0 -1 0 0 0 0 0 100 50 0 0 20 0 1 0 5 4096 10\n");
  Write("/proc/1/statm", "1 10 4 0 0 0 0\n");
  for (int err : {EIO, ENOMEM}) {
    SCOPED_TRACE(std::strerror(err));
    // The error names the directory under the root and the errno text.
    const std::string want = "getdents \"" + root_ + "/proc\": " + std::strerror(err);
    for (const char* wql : {"SELECT Name, HandleCount FROM Win32_PerfFormattedData_PerfProc_Process",
                            "SELECT Processes FROM Win32_PerfFormattedData_PerfOS_System"}) {
      SCOPED_TRACE(wql);
      CountingFiles files(root_);
      // Makes the listing of /proc end in `err`.
      files.listing_failures["/proc"] = err;
      Backend backend(files, ticker_, Registry::Default());
      auto set = backend.Execute(wql);
      ASSERT_FALSE(set.ok());
      EXPECT_EQ(set.error()->Error(), want);
      // Listed whole, the same query answers.
      CountingFiles whole(root_);
      // With the same tree and no injected failure the query succeeds, so the error comes from the
      // listing alone.
      Backend fine(whole, ticker_, Registry::Default());
      EXPECT_TRUE(fine.Execute(wql).ok());
    }
  }
}

TEST_F(Fixture, StorageClassesAgreeOnNumbersAndNames) {
  // sda: two partitions, both mounted, one at a path with a blank; sdb: a
  // filesystem on the whole disk (removable); loop0: no device; an nfs mount.
  for (const char* d : {"sda", "sdb"}) Dir(std::string("/sys/block/") + d + "/device");
  Write("/sys/block/sda/dev", "8:0\n");
  Write("/sys/block/sda/size", "2000\n");
  Write("/sys/block/sda/removable", "0\n");
  Write("/sys/block/sda/device/model", "QEMU HARDDISK   \n");
  Write("/sys/block/sda/sda1/partition", "1\n");
  Write("/sys/block/sda/sda1/dev", "8:1\n");
  Write("/sys/block/sda/sda2/partition", "2\n");
  Write("/sys/block/sda/sda2/dev", "8:2\n");
  Dir("/sys/block/sda/queue");
  Write("/sys/block/sdb/dev", "8:16\n");
  Write("/sys/block/sdb/size", "100\n");
  Write("/sys/block/sdb/removable", "1\n");
  Write("/sys/block/loop0/dev", "7:0\n");
  // Mount points: sda1 at /, sda2 at "/mnt/my data" written with the \040 escape, sdb whole at
  // /media/usb, plus nfs and squashfs mounts that are not block filesystems.
  Write("/proc/self/mountinfo",
        "20 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
        "21 20 0:50 / /srv/nfs rw - nfs4 srv:/x rw\n"
        "22 20 7:0 / /snap/core rw - squashfs /dev/loop0 ro\n"
        "23 20 8:2 / /mnt/my\\040data rw - xfs /dev/sda2 rw\n"
        "24 20 8:16 / /media/usb rw - vfat /dev/sdb rw\n");
  const char* before =
      "   7 0 loop0 9 0 9 9 9 0 9 9 0 9 9\n"
      "   8 0 sda 100 0 800 10 0 0 0 0 0 40 10\n"
      "   8 1 sda1 60 0 480 6 0 0 0 0 0 24 6\n"
      "   8 2 sda2 40 0 320 4 0 0 0 0 0 16 4\n"
      "   8 16 sdb 0 0 0 0 0 0 0 0 0 0 0\n";
  Write("/proc/diskstats", before);
  // Between readings, sda gains 50 reads (400 sectors) on sda1, 8 writes (64 sectors) on sda2, 100
  // ms of busy time and one request in flight; loop0 and sdb do not change.
  ticker_.on_sleep = [&] {
    Write("/proc/diskstats",
          "   7 0 loop0 9 0 9 9 9 0 9 9 0 9 9\n"
          "   8 0 sda 150 0 1200 10 8 0 64 0 1 140 10\n"
          "   8 1 sda1 110 0 880 6 0 0 0 0 0 124 6\n"
          "   8 2 sda2 40 0 320 4 8 0 64 0 1 16 4\n"
          "   8 16 sdb 0 0 0 0 0 0 0 0 0 0 0\n");
  };
  FixtureFiles files(root_);
  // 250 of 1000 blocks of 4096 bytes are free: 25 % and 1,024,000 bytes.
  files.space["/"] = FsStat{1000, 250, 300, 4096};
  files.space["/mnt/my data"] = FsStat{10, 10, 10, 1048576};
  // More free space than 32-bit megabytes hold, and bytes past 64 bits.
  files.space["/media/usb"] = FsStat{UINT64_MAX / 2, UINT64_MAX / 4, 0, 1 << 20};
  Backend backend(files, ticker_, Registry::Default());
  sysinfo::common::ScriptedCalls calls;
  sysinfo::common::ScopedPlatform platform(&backend, &calls);

  auto physical = sysinfo::disk::PhysicalDisksStats();
  ASSERT_EQ(physical.err, nullptr) << physical.err->Error();
  ASSERT_EQ(physical.rows.size(), 3u);
  EXPECT_EQ(physical.rows[0].Name, "0 / /mnt/my\\040data");
  // 50 reads over 0.25 s.
  EXPECT_EQ(physical.rows[0].DiskReadsPerSec, 200u);
  EXPECT_EQ(physical.rows[0].DiskWritesPerSec, 32u);
  // 400 sectors of 512 bytes over 0.25 s gives 819,200 bytes a second.
  EXPECT_EQ(physical.rows[0].DiskReadBytesPerSec, 200u * 4 * 512 * 2);
  // 100 ms busy out of 250 ms.
  EXPECT_EQ(physical.rows[0].PercentDiskTime, 40u);
  EXPECT_EQ(physical.rows[0].PercentIdleTime, 60u);
  EXPECT_EQ(physical.rows[0].CurrentDiskQueueLength, 1u);
  EXPECT_EQ(physical.rows[1].Name, "1 /media/usb");
  EXPECT_EQ(physical.rows[1].PercentIdleTime, 100u);
  EXPECT_EQ(physical.rows[2].Name, "_Total");
  EXPECT_EQ(physical.rows[2].DiskReadsPerSec, 200u);
  // (40 + 0) / 2 over the two disks.
  EXPECT_EQ(physical.rows[2].PercentDiskTime, 20u);

  auto logical = sysinfo::disk::LogicalPartitionsStats();
  ASSERT_EQ(logical.err, nullptr) << logical.err->Error();
  ASSERT_EQ(logical.rows.size(), 4u);
  EXPECT_EQ(logical.rows[0].Name, "/");
  EXPECT_EQ(logical.rows[0].DiskReadsPerSec, 200u);
  EXPECT_EQ(logical.rows[0].DiskWritesPerSec, 0u);
  EXPECT_EQ(logical.rows[0].FreeMegabytes, 0u);  // 250 blocks of 4096 bytes
  EXPECT_EQ(logical.rows[0].PercentFreeSpace, 25u);
  EXPECT_EQ(logical.rows[1].Name, "/mnt/my\\040data");
  EXPECT_EQ(logical.rows[1].DiskWritesPerSec, 32u);
  EXPECT_EQ(logical.rows[1].FreeMegabytes, 10u);
  EXPECT_EQ(logical.rows[2].Name, "/media/usb");
  EXPECT_EQ(logical.rows[2].FreeMegabytes, UINT32_MAX) << "saturated, not wrapped";
  EXPECT_EQ(logical.rows[3].Name, "_Total");
  EXPECT_EQ(logical.rows[3].FreeMegabytes, UINT32_MAX);

  auto sizes = sysinfo::disk::LogicalDiskSize();
  ASSERT_EQ(sizes.err, nullptr) << sizes.err->Error();
  ASSERT_EQ(sizes.rows.size(), 2u);  // the removable disk is media type 11
  EXPECT_EQ(sizes.rows[0].Name, "/");
  // 1000 blocks × 4096 bytes.
  EXPECT_EQ(sizes.rows[0].Size, 4096000u);
  EXPECT_EQ(sizes.rows[0].FreeSpace, 1024000u);
  EXPECT_EQ(sizes.rows[1].Name, "/mnt/my\\040data");
  // 10 blocks of 1 MiB.
  EXPECT_EQ(sizes.rows[1].Size, 10485760u);

  auto drives = sysinfo::disk::Info();
  ASSERT_EQ(drives.err, nullptr) << drives.err->Error();
  ASSERT_EQ(drives.rows.size(), 2u);
  // loop0 has no device directory and gives no drive.
  EXPECT_EQ(drives.rows[0].Name, "/dev/sda");
  // Trailing blanks of the model are trimmed.
  EXPECT_EQ(drives.rows[0].Model, "QEMU HARDDISK");
  EXPECT_EQ(drives.rows[0].Index, 0u);
  EXPECT_EQ(drives.rows[0].Partitions, 2u);
  // 2000 sectors × 512 bytes.
  EXPECT_EQ(drives.rows[0].Size, 1024000u);
  EXPECT_EQ(drives.rows[1].Name, "/dev/sdb");
  // sdb has no model file.
  EXPECT_EQ(drives.rows[1].Model, "");
  EXPECT_EQ(drives.rows[1].Index, 1u);
  EXPECT_EQ(drives.rows[1].Partitions, 1u);  // the whole-disk filesystem

  // Only the block filesystems were ever statvfs'ed.
  for (const std::string& p : files.asked) {
    EXPECT_NE(p, "/srv/nfs");
    EXPECT_NE(p, "/snap/core");
  }
}

// Two readings of /proc/net/dev taken 0.25 s apart.
TEST_F(Fixture, NetworkThroughTheQuery) {
  Write("/proc/net/dev",
        "Inter-|   Receive |  Transmit\n face |bytes packets|bytes packets\n"
        "    lo: 100 1 0 0 0 0 0 0 100 1 0 0 0 0 0 0\n"
        "  eth0: 1000 1 0 0 0 0 0 0 2000 1 0 0 0 0 0 0\n");
  ticker_.on_sleep = [&] {
    Write("/proc/net/dev",
          "Inter-|   Receive |  Transmit\n face |bytes packets|bytes packets\n"
          "    lo: 900 1 0 0 0 0 0 0 900 1 0 0 0 0 0 0\n"
          "  eth0: 1500 1 0 0 0 0 0 0 2250 1 0 0 0 0 0 0\n");
  };
  FixtureFiles files(root_);
  Backend backend(files, ticker_, Registry::Default());
  sysinfo::common::ScriptedCalls calls;
  sysinfo::common::ScopedPlatform platform(&backend, &calls);
  auto set = backend.Execute(
      "SELECT OutputQueueLength,BytesTotalPerSec,BytesReceivedPerSec,BytesSentPerSec FROM "
      "Win32_PerfFormattedData_Tcpip_NetworkInterface");
  ASSERT_TRUE(set.ok()) << set.error()->Error();
  // lo gives no row, so only eth0 is counted.
  ASSERT_EQ(*(*set)->Count(), 1);
  sysinfo::common::Fetch f = (*set)->Next();
  ASSERT_NE(f.item, nullptr);
  EXPECT_EQ(f.item->Get("Name")->s, "eth0");
  // eth0 received 500 bytes over 0.25 s.
  EXPECT_EQ(f.item->Get("BytesReceivedPerSec")->i, 2000);
  // 250 bytes sent over 0.25 s.
  EXPECT_EQ(f.item->Get("BytesSentPerSec")->i, 1000);
  // BytesTotalPerSec is read as a string holding 2000 + 1000.
  EXPECT_EQ(f.item->Get("BytesTotalPerSec")->s, "3000");
  EXPECT_EQ(f.item->Get("OutputQueueLength")->i, 0);
}

}  // namespace
}  // namespace perfplugin::platform::procfs
