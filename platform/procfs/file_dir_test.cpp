#include "platform/procfs/file_dir.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/procfs/process_classes.h"

namespace perfplugin::platform::procfs {
namespace {

namespace fs = std::filesystem;

class Tree {
 public:
  Tree() {
    const char* tmp = std::getenv("TEST_TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/procfs_file_dir.XXXXXX";
    root_ = ::mkdtemp(tmpl.data());
  }
  ~Tree() { fs::remove_all(root_); }
  void Write(const std::string& path, const std::string& text) const {
    fs::path p = root_ + path;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
  }
  void Dir(const std::string& path) const { fs::create_directories(root_ + path); }
  const std::string& root() const { return root_; }

 private:
  std::string root_;
};

TEST(PidPath, Bounds) {
  struct Case {
    std::uint32_t pid;
    const char* leaf;
    std::string want;
  } cases[] = {
      {0, "stat", "0/stat"},
      {7, "fd", "7/fd"},
      {4294967295u, "status", "4294967295/status"},
      {4294967295u, "abcdefghijklmnopqrstuvwxyz012345", "4294967295/abcdefghijklmnopqrstuvwxyz012345"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    char out[kPidPathSize];
    EXPECT_EQ(PidPath(c.pid, c.leaf, out), c.want.size());
    EXPECT_EQ(std::string(out), c.want);
  }
}

TEST(FileDir, ListsPidsOf32BitsAndCountsNumbers) {
  Tree t;
  for (const char* d : {"/1", "/42", "/4294967295", "/4294967296", "/self", "/net", "/-1", "/+3",
                        "/7a", "/300"})
    t.Dir(d);
  t.Write("/9", "a file with a pid's name counts, as a listing shows it");
  FileDir dir(t.root());
  Result<std::vector<std::uint32_t>> pids = dir.Pids();
  ASSERT_TRUE(pids.ok()) << pids.error()->Error();
  EXPECT_EQ(*pids, (std::vector<std::uint32_t>{1, 9, 42, 300, 4294967295u}));
  // Listing again starts from the top.
  Result<std::vector<std::uint32_t>> again = dir.Pids();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *pids);
  // The count takes every decimal name, of any size.
  Result<std::uint64_t> count = dir.CountNumeric();
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(*count, 6u);
}

TEST(FileDir, ReadsWholeFilesOfEverySize) {
  Tree t;
  FileDir dir(t.root());
  // Around the one-read buffer: a full buffer needs the second read.
  for (std::size_t size : {0u, 1u, 300u, 4095u, 4096u, 4097u, 8192u, 10000u}) {
    SCOPED_TRACE(size);
    std::string text(size, 'x');
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 26);
    t.Write("/5/stat", text);
    std::string got = "old content";
    Error err = dir.ReadPidFile(5, "stat", &got);
    ASSERT_EQ(err, nullptr) << err->Error();
    EXPECT_EQ(got, text);
    got.clear();
    err = dir.ReadFile("5/stat", &got);
    ASSERT_EQ(err, nullptr) << err->Error();
    EXPECT_EQ(got, text);
  }
  // A long relative path.
  const std::string deep = "/" + std::string(150, 'd') + "/leaf";
  t.Write(deep, "deep\n");
  std::string got;
  ASSERT_EQ(dir.ReadFile(deep.substr(1), &got), nullptr);
  EXPECT_EQ(got, "deep\n");
}

TEST(FileDir, FailsAsFilesDoes) {
  Tree t;
  t.Dir("/3/stat");  // a directory where a file should be
  FileDir dir(t.root());
  FileDir missing(t.root() + "/none");
  std::string out;
  struct Case {
    const char* name;
    Error err;
    std::string want;
  } cases[] = {
      {"no such process", dir.ReadPidFile(8, "stat", &out),
       "open \"" + t.root() + "/8/stat\": No such file or directory"},
      {"not a file", dir.ReadPidFile(3, "stat", &out),
       "read \"" + t.root() + "/3/stat\": Is a directory"},
      {"no root", missing.ReadPidFile(8, "stat", &out),
       "open \"" + t.root() + "/none/8/stat\": No such file or directory"},
      {"no root, any file", missing.ReadFile("cpu0/online", &out),
       "open \"" + t.root() + "/none/cpu0/online\": No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.err, nullptr);
    EXPECT_EQ(c.err->Error(), c.want);
  }
  EXPECT_FALSE(missing.ok());
  Result<std::vector<std::uint32_t>> pids = missing.Pids();
  ASSERT_FALSE(pids.ok());
  EXPECT_EQ(pids.error()->Error(), "opendir \"" + t.root() + "/none\": No such file or directory");
  Result<std::uint64_t> count = missing.CountNumeric();
  ASSERT_FALSE(count.ok());
  EXPECT_EQ(count.error()->Error(), pids.error()->Error());
}

TEST(ProcessStats, FixtureTreeIsReadAfreshEachTime) {
  Tree t;
  t.Write("/1/stat", "1 (init) S 0\n");
  t.Write("/42/stat", "42 (sh) R 1\n");
  t.Dir("/43");  // listed, but no stat: gone
  t.Dir("/self");
  ProcessStats stats(t.root());
  std::map<std::uint32_t, std::string> first = stats.Read();
  EXPECT_EQ(first, (std::map<std::uint32_t, std::string>{{1, "1 (init) S 0\n"}, {42, "42 (sh) R 1\n"}}));
  EXPECT_EQ(stats.kept(), 0u) << "files are kept only on a real proc root";

  t.Write("/1/stat", "1 (init) S 0 more\n");
  fs::remove_all(t.root() + "/42");
  t.Write("/50/stat", "50 (new) R 1\n");
  std::map<std::uint32_t, std::string> second = stats.Read();
  EXPECT_EQ(second,
            (std::map<std::uint32_t, std::string>{{1, "1 (init) S 0 more\n"}, {50, "50 (new) R 1\n"}}));

  ProcessStats none(t.root() + "/none");
  EXPECT_TRUE(none.Read().empty());
}

bool RealProc() {
  struct statfs s;
  return ::statfs("/proc", &s) == 0 && s.f_type == 0x9fa0;
}

std::uint64_t ThreadsOf(const std::map<std::uint32_t, std::string>& stats, std::uint32_t pid) {
  auto it = stats.find(pid);
  if (it == stats.end()) return 0;
  std::optional<process::ProcStat> s = process::ParseStat(it->second);
  return s ? s->num_threads : 0;
}

// On the live /proc a kept file reads the process as it is now, a process
// that ended is left out, and one that started is read by its path.
TEST(ProcessStats, LiveKeptFilesReadTheProcessNow) {
  if (!RealProc()) GTEST_SKIP() << "/proc is not a proc filesystem";
  const auto self = static_cast<std::uint32_t>(::getpid());
  pid_t ending = ::fork();
  ASSERT_GE(ending, 0);
  if (ending == 0) {
    ::pause();
    ::_exit(0);
  }
  ProcessStats stats("/proc");
  std::map<std::uint32_t, std::string> first = stats.Read();
  ASSERT_TRUE(first.contains(self));
  ASSERT_TRUE(first.contains(static_cast<std::uint32_t>(ending)));
  EXPECT_GT(stats.kept(), 0u);
  EXPECT_LE(stats.kept(), ProcessStats::kMaxKept);
  const std::uint64_t threads = ThreadsOf(first, self);

  ::kill(ending, SIGKILL);
  ASSERT_EQ(::waitpid(ending, nullptr, 0), ending);
  pid_t started = ::fork();
  ASSERT_GE(started, 0);
  if (started == 0) {
    ::pause();
    ::_exit(0);
  }
  bool stop = false;
  std::thread extra([&stop] {
    while (!__atomic_load_n(&stop, __ATOMIC_ACQUIRE)) ::usleep(1000);
  });
  std::map<std::uint32_t, std::string> second = stats.Read();
  __atomic_store_n(&stop, true, __ATOMIC_RELEASE);
  extra.join();
  ::kill(started, SIGKILL);
  ::waitpid(started, nullptr, 0);

  EXPECT_EQ(ThreadsOf(second, self), threads + 1) << "the kept file reads afresh";
  if (started != ending) {
    EXPECT_FALSE(second.contains(static_cast<std::uint32_t>(ending)));
  }
  EXPECT_TRUE(second.contains(static_cast<std::uint32_t>(started)));
  EXPECT_EQ(second.at(self).substr(0, std::to_string(self).size() + 2), std::to_string(self) + " (");
}

}  // namespace
}  // namespace perfplugin::platform::procfs
