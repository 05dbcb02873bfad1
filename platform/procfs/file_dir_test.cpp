/*
 * Tests FileDir and its error helpers against a throwaway directory tree, plus one test against
 * the live /proc. Tree builds the fixture under TEST_TMPDIR, or /tmp when that is unset or empty,
 * and deletes it afterwards. Each test roots a FileDir (or a Files) at the tree and checks
 * listings, whole-file reads around the read buffer's size, the exact error texts with the errno
 * they keep, and how ProcessGone and Absent sort errnos. The live test forks 50 idle children,
 * runs Window::Processes with a ticker that counts open descriptors during each wait, and expects
 * at most one extra descriptor then and none afterwards.
 */
#include "platform/procfs/file_dir.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/procfs/wmi_class.h"

namespace perfplugin::platform::procfs {
namespace {

namespace fs = std::filesystem;

// A fresh temporary directory whose contents are removed recursively on destruction; paths given
// to Write and Dir begin with "/" and are appended to the root.
class Tree {
 public:
  Tree() {
    const char* tmp = std::getenv("TEST_TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/procfs_file_dir.XXXXXX";
    // mkdtemp fills in the XXXXXX of the template in place, so the template must be writable;
    // hence tmpl.data().
    root_ = ::mkdtemp(tmpl.data());
  }
  ~Tree() { fs::remove_all(root_); }
  // Creates any missing parent directories, then writes the text as is, truncating an earlier file
  // of the same path.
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

// The last case is the largest input the contract allows: a 10-digit pid, a slash and a 32-byte
// leaf make 43 bytes, 44 with the NUL, within kPidPathSize (48).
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
    // The returned length does not count the terminating NUL.
    EXPECT_EQ(PidPath(c.pid, c.leaf, out), c.want.size());
    EXPECT_EQ(std::string(out), c.want);
  }
}

// Pids keeps 1, 9, 42, 300 and 4294967295. It drops 4294967296 (too big for 32 bits), self and net
// (not numbers), -1 and +3 (signed), and 7a (letters). CountNumeric also counts 4294967296, which
// gives 6.
TEST(FileDir, ListsPidsOf32BitsAndCountsNumbers) {
  Tree t;
  for (const char* d : {"/1", "/42", "/4294967295", "/4294967296", "/self", "/net", "/-1", "/+3",
                        "/7a", "/300"})
    t.Dir(d);
  // A regular file named 9 is listed like the directories, so listing does not check the entry
  // type.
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
    // Cycling letters rather than one repeated byte makes a chunk that is lost, repeated or out of
    // order show in the comparison.
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 26);
    t.Write("/5/stat", text);
    // Pre-filled, so the check also proves that Read replaces *out rather than appending to it.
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
  // substr(1) drops the leading slash, because FileDir paths are relative to the root; the
  // 150-byte component checks that long relative paths are not cut off.
  ASSERT_EQ(dir.ReadFile(deep.substr(1), &got), nullptr);
  EXPECT_EQ(got, "deep\n");
}

TEST(FileDir, FailsAsFilesDoes) {
  Tree t;
  t.Dir("/3/stat");  // a directory where a file should be
  FileDir dir(t.root());
  // The root does not exist, so the FileDir is not ok; per the header, its file reads fall back to
  // full paths and fail with the full path's own error.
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
  // Listing a root that failed to open reports the open's errno as an "opendir" error, and
  // CountNumeric reports the same text as Pids.
  EXPECT_FALSE(missing.ok());
  Result<std::vector<std::uint32_t>> pids = missing.Pids();
  ASSERT_FALSE(pids.ok());
  EXPECT_EQ(pids.error()->Error(), "opendir \"" + t.root() + "/none\": No such file or directory");
  Result<std::uint64_t> count = missing.CountNumeric();
  ASSERT_FALSE(count.ok());
  EXPECT_EQ(count.error()->Error(), pids.error()->Error());
}

TEST(FileDir, SizesAndEntriesWithTheirFailures) {
  Tree t;
  t.Write("/5/stat", "12345");
  t.Dir("/5/fd");
  t.Write("/5/fd/0", "");
  t.Write("/5/fd/.1", "");  // a dot name is an entry like any other
  t.Dir("/6/fd");
  FileDir dir(t.root());
  EXPECT_FALSE(dir.is_proc());
  std::uint64_t size = 0;
  // Failure converts to true only on error, so EXPECT_FALSE asserts success; the size is the 5
  // bytes written.
  EXPECT_FALSE(dir.Size("5/stat", &size));
  EXPECT_EQ(size, 5u);
  std::uint64_t n = 99;
  EXPECT_FALSE(dir.CountEntries("5/fd", &n));
  // The count includes the dot name .1, because only "." and ".." are left out.
  EXPECT_EQ(n, 2u);
  EXPECT_FALSE(dir.CountEntries("6/fd", &n));
  // An empty directory counts 0 and overwrites the earlier value of n.
  EXPECT_EQ(n, 0u);

  std::string text;
  struct Case {
    const char* name;
    const char* path;
    Failure got;
    std::string want;
    bool gone;
  } cases[] = {
      {"no such file to size", "7/fd", dir.Size("7/fd", &size),
       "stat \"" + t.root() + "/7/fd\": No such file or directory", true},
      {"no such directory", "7/fd", dir.CountEntries("7/fd", &n),
       "open \"" + t.root() + "/7/fd\": No such file or directory", true},
      {"not a directory", "5/stat", dir.CountEntries("5/stat", &n),
       "open \"" + t.root() + "/5/stat\": Not a directory", false},
      {"a directory to read", "5/fd", dir.Read("5/fd", &text),
       "read \"" + t.root() + "/5/fd\": Is a directory", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.got);
    // ErrorOf rebuilds the full text from the relative path and the call and errno kept in the
    // Failure.
    EXPECT_EQ(dir.ErrorOf(c.path, c.got)->Error(), c.want);
    // Only ENOENT counts as a gone process here; ENOTDIR and EISDIR are failures of the reading.
    EXPECT_EQ(ProcessGone(c.got.err), c.gone);
  }
}

// EACCES counts as gone (access denied), but EPERM does not.
TEST(FileDir, ProcessGoneOnlyForEndedOrDenied) {
  struct Case {
    int err;
    bool gone;
  } cases[] = {{ENOENT, true}, {ESRCH, true},   {EACCES, true}, {EMFILE, false},
               {ENFILE, false}, {ENOMEM, false}, {EIO, false},   {EPERM, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::strerror(c.err));
    EXPECT_EQ(ProcessGone(c.err), c.gone);
  }
}

// The errors of the rooted file access keep their errno, so that a file
// that does not exist can be told from one that cannot be read.
TEST(PathError, KeepsTheErrnoOfEveryFailedCall) {
  Tree t;
  t.Write("/file", "x");
  t.Dir("/dir");
  // Files errors are made by PathError too, so ErrnoOf recovers their errno just like FileDir's.
  Files files(t.root());
  FileDir dir(t.root());
  std::string text;
  struct Case {
    const char* name;
    Error err;
    std::string want;
    int err_no;
  } cases[] = {
      {"made", PathError("open", "/proc/1/stat", EMFILE),
       "open \"/proc/1/stat\": Too many open files", EMFILE},
      {"no file to read", files.Read("/none").error(),
       "open \"" + t.root() + "/none\": No such file or directory", ENOENT},
      {"a directory to read", files.Read("/dir").error(),
       "read \"" + t.root() + "/dir\": Is a directory", EISDIR},
      {"no directory to list", files.List("/none").error(),
       "opendir \"" + t.root() + "/none\": No such file or directory", ENOENT},
      {"a file to list", files.List("/file").error(),
       "opendir \"" + t.root() + "/file\": Not a directory", ENOTDIR},
      {"a file as a directory to stat", files.Stat("/file/x").error(),
       "stat \"" + t.root() + "/file/x\": Not a directory", ENOTDIR},
      {"no mount point", files.StatFs("/none").error(),
       "statvfs \"" + t.root() + "/none\": No such file or directory", ENOENT},
      {"below a directory", dir.ReadFile("none", &text),
       "open \"" + t.root() + "/none\": No such file or directory", ENOENT},
      {"plain", NewError("no source"), "no source", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.err, nullptr);
    EXPECT_EQ(c.err->Error(), c.want);
    EXPECT_EQ(ErrnoOf(c.err), c.err_no);
  }
  // A null error, like a plain NewError error, gives errno 0.
  EXPECT_EQ(ErrnoOf(nullptr), 0);
  EXPECT_TRUE(Absent(ENOENT));
  // Absent accepts only ENOENT; ESRCH, which ProcessGone accepts, fails a system figure.
  for (int err : {EACCES, EMFILE, ENFILE, ENOMEM, EIO, ESRCH, ENOTDIR}) EXPECT_FALSE(Absent(err));
}

// Compares the filesystem type that statfs reports for /proc with a fixed value; the live test is
// skipped when it differs or the call fails.
bool RealProc() {
  struct statfs s;
  return ::statfs("/proc", &s) == 0 && s.f_type == 0x9fa0;
}

// Counts the entries of /proc/self/fd. It is counted the same way at every call, so whatever
// descriptor the iteration itself holds cancels out when counts are compared.
int OpenDescriptors() {
  int n = 0;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    (void)e;
    ++n;
  }
  return n;
}

// On the live system the window holds one descriptor across its wait,
// however many processes it reads, and none after it.
TEST(LiveWindow, HoldsOneDescriptorAcrossTheWait) {
  if (!RealProc()) GTEST_SKIP() << "/proc is not a proc filesystem";
  std::vector<pid_t> children;
  // Each child blocks in pause() until it is killed, so all 50 stay in /proc while the window
  // reads.
  for (int i = 0; i < 50; ++i) {
    pid_t p = ::fork();
    ASSERT_GE(p, 0);
    if (p == 0) {
      ::pause();
      ::_exit(0);
    }
    children.push_back(p);
  }
  // Time stands still except in SleepNs, so the window's wait finishes at once and the descriptor
  // count is taken right inside it.
  class CountingTicker final : public Ticker {
   public:
    // Time passes only in the waits, which count the descriptors held.
    std::int64_t NowNs() override { return now_; }
    void SleepNs(std::int64_t ns) override {
      during.push_back(OpenDescriptors());
      now_ += ns;
    }
    std::vector<int> during;

   private:
    std::int64_t now_ = 0;
  } ticker;
  // An empty Files root reads the real filesystem, so the window reads the live /proc.
  Files files("");
  Window window(files, ticker);
  // Taken after the forks and the ticker, so only descriptors the window opens change the count.
  const int before = OpenDescriptors();
  Result<const ProcessSample*> p = window.Processes();
  const int after = OpenDescriptors();
  for (pid_t c : children) ::kill(c, SIGKILL);
  // Reaping the killed children keeps them out of later tests.
  for (pid_t c : children) ::waitpid(c, nullptr, 0);
  ASSERT_TRUE(p.ok()) << p.error()->Error();
  // The children are still alive at the second reading, so the list includes at least all 50 of
  // them.
  EXPECT_GE((*p)->after.size(), children.size());
  ASSERT_FALSE(ticker.during.empty());
  // At most one descriptor beyond the starting count (the directory's) may be open during any
  // wait, however many processes are read.
  for (int d : ticker.during) EXPECT_LE(d, before + 1);
  EXPECT_EQ(after, before);
}

}  // namespace
}  // namespace perfplugin::platform::procfs
