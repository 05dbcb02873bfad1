// The reader and writer interfaces: error codes and their order, streams and
// files, and the whole-file replacement of WriteFile.
#include "pluginlib/json/json.h"

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "pluginlib/exception/exception.h"
#include "pluginlib/json/file_system_posix.h"
#include "pluginlib/json/json_test_util.h"

namespace perfplugin::json {
namespace {

using testing::Coded;
using testing::Describe;

class JsonFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("TEST_TMPDIR");
    std::string tmpl = std::string(base ? base : "/tmp") + "/json_test.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { ASSERT_EQ(std::system(("rm -rf '" + dir_ + "'").c_str()), 0); }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  static void Put(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
  }
  static std::string Get(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // The whole file in one read where it can be; for large files.
  static std::string ReadFast(const std::string& path) {
    std::string data;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return data;
    struct stat st;
    if (::fstat(fd, &st) == 0) data.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < data.size()) {
      ssize_t n = ::read(fd, data.data() + got, data.size() - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    data.resize(got);
    return data;
  }
  // The names in the directory, sorted.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir_.c_str());
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string dir_;
  std::shared_ptr<DeserializerJSON> reader_ = FactoryJSONImpl().GetDeserializerJSON();
  std::shared_ptr<SerializerJSON> writer_ = FactoryJSONImpl().GetSerializerJSON();
};

TEST_F(JsonFilesTest, ReadErrorCodesInCheckOrder) {
  Put(Path("empty.json"), "");
  Put(Path("blanks.json"), " \n\t\r\n");
  Put(Path("bracket.json"), "  ]");
  Put(Path("brace.json"), "}");
  Put(Path("comma.json"), ",{}");
  Put(Path("bom.json"), "\xEF\xBB\xBF{}");
  Put(Path("ok.json"), "{}");
  ::mkdir(Path("dir").c_str(), 0755);
  Object t;
  struct Case {
    const char* name;
    Error err;
    std::string code;
  } cases[] = {
      {"empty path, no target", reader_->ReadFile(nullptr, ""), kJSONEmptyFilePath},
      {"missing file before target", reader_->ReadFile(nullptr, Path("missing.json")), kJSONInvalidFilePathOrUnableToRead},
      {"directory", reader_->ReadFile(&t, Path("dir")), kJSONInvalidFilePathOrUnableToRead},
      {"target before stream", reader_->ReadFile(nullptr, Path("empty.json")), kJSONNotAPointerOrNil},
      {"empty file", reader_->ReadFile(&t, Path("empty.json")), kJSONInvalidStream},
      {"blanks only", reader_->ReadFile(&t, Path("blanks.json")), kJSONInvalidStream},
      {"bracket first", reader_->ReadFile(&t, Path("bracket.json")), kJSONInvalidStream},
      {"brace first", reader_->ReadFile(&t, Path("brace.json")), kJSONInvalidStream},
      {"comma first", reader_->ReadFile(&t, Path("comma.json")), kJSONFailedToDeserialize},
      {"byte-order mark", reader_->ReadFile(&t, Path("bom.json")), kJSONFailedToDeserialize},
      {"empty text before target", reader_->ReadString(nullptr, ""), kJSONBlankString},
      {"three blanks", reader_->ReadString(&t, "   "), kJSONInvalidStream},
      {"text without target", reader_->ReadString(nullptr, "{}"), kJSONNotAPointerOrNil},
      {"text with junk", reader_->ReadString(&t, "{}x"), "<nil>"},
      {"file ok", reader_->ReadFile(&t, Path("ok.json")), "<nil>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Describe(c.err).code, c.code);
  }
  Coded missing = Describe(reader_->ReadFile(&t, Path("missing.json")));
  EXPECT_EQ(missing.inner, "open " + Path("missing.json") + ": No such file or directory");
  EXPECT_EQ(Describe(reader_->ReadString(nullptr, "")).inner, "");
}

TEST_F(JsonFilesTest, ReadsAFileIntoATable) {
  Put(Path("cfg.json"), "{\"maxProcess\": 10, \"logLevel\": \"INFO\"}\n");
  Object t = {{"other", true}};
  ASSERT_EQ(reader_->ReadFile(&t, Path("cfg.json")), nullptr);
  EXPECT_EQ(t, (Object{{"maxProcess", 10.0}, {"logLevel", "INFO"}, {"other", true}}));
}

TEST_F(JsonFilesTest, WriteFileReplacesTheFileWhole) {
  const std::string path = Path("cfg.json");
  ASSERT_EQ(writer_->WriteFile(path, Object{{"a", 1}}), nullptr);
  EXPECT_EQ(Get(path), "{\n   \"a\": 1\n}\n");
  mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);

  ::chmod(path.c_str(), 0640);
  ASSERT_EQ(writer_->WriteFile(path, Object{}), nullptr);
  EXPECT_EQ(Get(path), "{}\n");
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(Entries(), std::vector<std::string>{"cfg.json"});

  Object back;
  ASSERT_EQ(reader_->ReadFile(&back, path), nullptr);
  EXPECT_TRUE(back.empty());
}

// An update by another user (the agent running as root, say) must leave the
// file to its owner, as a write in place would: the replaced file owned by
// the writer locked its owner out of every later update.
TEST_F(JsonFilesTest, WriteFileKeepsTheOwnerOfTheFileItReplaces) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the file to another user";
  constexpr uid_t kOwner = 65534;
  constexpr gid_t kGroup = 65534;
  const std::string path = Path("cfg.json");
  Put(path, "{}\n");
  ASSERT_EQ(::chown(path.c_str(), kOwner, kGroup), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);

  ASSERT_EQ(writer_->WriteFile(path, Object{{"a", 1}}), nullptr);
  EXPECT_EQ(Get(path), "{\n   \"a\": 1\n}\n");
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kOwner);
  EXPECT_EQ(st.st_gid, kGroup);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(Entries(), std::vector<std::string>{"cfg.json"});
}

TEST_F(JsonFilesTest, WriteFileFollowsASymbolicLink) {
  ::mkdir(Path("real").c_str(), 0755);
  Put(Path("real/cfg.json"), "old");
  ASSERT_EQ(::symlink("real/cfg.json", Path("link.json").c_str()), 0);
  ASSERT_EQ(writer_->WriteFile(Path("link.json"), true), nullptr);
  EXPECT_EQ(Get(Path("real/cfg.json")), "true\n");
  struct stat st;
  ASSERT_EQ(::lstat(Path("link.json").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(JsonFilesTest, FailedWriteFileLeavesTheOldFile) {
  const std::string old = "{\n   \"keep\": true\n}\n";
  Put(Path("cfg.json"), old);
  ::mkdir(Path("sub").c_str(), 0755);
  struct Case {
    const char* name;
    std::string path;
    std::string code;
    std::string inner;
  } cases[] = {
      {"empty path", "", kJSONEmptyFilePath, ""},
      {"value cannot be encoded", Path("cfg.json"), kErrJSONFailedToSerialize, "json: unsupported value: NaN"},
      {"no such directory", Path("none/cfg.json"), kErrJSONFailedToSerialize, "json: unsupported value: NaN"},
      {"target is a directory", Path("sub"), kErrJSONFailedToSerialize, "json: unsupported value: NaN"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Coded got = Describe(writer_->WriteFile(c.path, std::vector<double>{1, std::nan("")}));
    EXPECT_EQ(got.code, c.code);
    EXPECT_EQ(got.inner, c.inner);
    EXPECT_EQ(Get(Path("cfg.json")), old);
    EXPECT_EQ(Entries(), (std::vector<std::string>{"cfg.json", "sub"}));
  }
  // With a value that can be written, the file system decides.
  Coded none = Describe(writer_->WriteFile(Path("none/cfg.json"), 1));
  EXPECT_EQ(none.code, kErrJSONFileCreateError);
  EXPECT_TRUE(none.inner.ends_with(": No such file or directory")) << none.inner;
  Coded dir = Describe(writer_->WriteFile(Path("sub"), 1));
  EXPECT_EQ(dir.code, kErrJSONFileCreateError);
  EXPECT_EQ(dir.inner, "open " + Path("sub") + ": Is a directory");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"cfg.json", "sub"}));
}

TEST_F(JsonFilesTest, UnwritableDirectoryLeavesTheOldFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not bind root; see FailingStepsLeaveTheOldFile";
  ::mkdir(Path("ro").c_str(), 0755);
  Put(Path("ro/cfg.json"), "old");
  ::chmod(Path("ro").c_str(), 0555);
  Coded got = Describe(writer_->WriteFile(Path("ro/cfg.json"), 1));
  ::chmod(Path("ro").c_str(), 0755);
  EXPECT_EQ(got.code, kErrJSONFileCreateError);
  EXPECT_EQ(Get(Path("ro/cfg.json")), "old");
}

// A text longer than the limit is refused before the file system is touched.
TEST_F(JsonFilesTest, WriteFileRefusesATextLongerThanTheLimit) {
  const std::string path = Path("cfg.json");
  const std::string old = "{\n   \"keep\": true\n}\n";
  Put(path, old);
  const std::string text(100, 'x');  // written as 103 bytes: quotes and line feed
  Coded over = Describe(writer_->WriteFile(path, text, 102));
  EXPECT_EQ(over.code, kErrJSONFailedToSerialize);
  EXPECT_EQ(over.inner, "json: text of at least 103 bytes is longer than the limit of 102 bytes");
  EXPECT_EQ(Get(path), old);
  EXPECT_EQ(Entries(), std::vector<std::string>{"cfg.json"});
  Result<std::string> bytes = writer_->WriteByteStream(text, 102);
  ASSERT_FALSE(bytes.ok());
  EXPECT_EQ(Describe(bytes.error()).code, kErrJSONFailedToSerialize);

  ASSERT_EQ(writer_->WriteFile(path, text, 103), nullptr);
  EXPECT_EQ(Get(path), "\"" + text + "\"\n");
  bytes = writer_->WriteByteStream(text, 103);
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(*bytes, "\"" + text + "\"\n");
}

bool IsUnnamedOpen(int flags) { return (flags & O_TMPFILE) == O_TMPFILE; }

// Fails one step of the replacement with an errno value. With `unnamed`
// false the file system refuses unnamed files, as some do, so the named
// temporary is used from the start.
class FailingFs : public internal::FileSystem {
 public:
  enum Step { kNone, kProbe, kCreateTemp, kWrite, kFsync, kLink, kClose, kRename };
  FailingFs(Step step, int err, bool unnamed = true) : step_(step), err_(err), unnamed_(unnamed) {}

  int Open(const char* path, int flags, mode_t mode) override {
    const bool temp = (flags & O_CREAT) != 0 || IsUnnamedOpen(flags);
    if (!temp && (flags & O_DIRECTORY)) return FileSystem::Open(path, flags, mode);
    if (IsUnnamedOpen(flags) && !unnamed_) {
      errno = EOPNOTSUPP;
      return -1;
    }
    if (step_ == (temp ? kCreateTemp : kProbe)) return Fail();
    int fd = FileSystem::Open(path, flags, mode);
    if (temp) {
      temp_fd_ = fd;
      if (IsUnnamedOpen(flags)) ++unnamed_opens;
    }
    return fd;
  }
  ssize_t Write(int fd, const void* buf, std::size_t n) override {
    // Half of the text first, so a failure leaves a partial temporary.
    if (step_ == kWrite && written_) return Fail();
    written_ = true;
    if (on_write) on_write();
    return FileSystem::Write(fd, buf, n > 1 ? n / 2 : n);
  }
  int Fsync(int fd) override { return step_ == kFsync ? Fail() : FileSystem::Fsync(fd); }
  int Link(const char* from, const char* to) override {
    ++links;
    return step_ == kLink ? Fail() : FileSystem::Link(from, to);
  }
  int Close(int fd) override {
    int r = FileSystem::Close(fd);
    return step_ == kClose && fd == temp_fd_ ? Fail() : r;
  }
  int Rename(const char* from, const char* to) override {
    return step_ == kRename ? Fail() : FileSystem::Rename(from, to);
  }

  int unnamed_opens = 0;
  int links = 0;
  std::function<void()> on_write;  // called at every write of the temporary

 private:
  int Fail() {
    errno = err_;
    return -1;
  }
  Step step_;
  int err_;
  bool unnamed_;
  bool written_ = false;
  int temp_fd_ = -1;
};

// Temporaries that killed writers left are removed, and nothing else: not
// the file, not other files' temporaries, not names merely like them.
TEST_F(JsonFilesTest, RemoveLeftTemporariesTakesOnlyTheWritersOwn) {
  for (const char* name : {"c.json", ".c.json.tmp.1.2.0", ".c.json.tmp.77.123456789.3",
                           ".d.json.tmp.1.2.0", ".c.json.tmp.1.2", "c.json.lock", "c.json.bak"}) {
    Put(Path(name), "x");
  }
  ::mkdir(Path("sub").c_str(), 0755);
  Put(Path("sub/.c.json.tmp.1.2.0"), "x");  // another directory's
  EXPECT_EQ(RemoveLeftTemporaries(Path("c.json")), 2u);
  EXPECT_EQ(Entries(), (std::vector<std::string>{".c.json.tmp.1.2", ".d.json.tmp.1.2.0", "c.json",
                                                 "c.json.bak", "c.json.lock", "sub"}));
  EXPECT_EQ(RemoveLeftTemporaries(Path("c.json")), 0u);
  // A real temporary's name is of the pattern.
  FailingFs named(FailingFs::kRename, EIO, /*unnamed=*/false);
  std::string seen;
  named.on_write = [&] {
    for (const std::string& e : Entries()) {
      if (e.starts_with(".c.json.tmp")) seen = e;
    }
  };
  (void)internal::ReplaceContent(named, Path("c.json"), "{}\n");
  EXPECT_TRUE(internal::IsTemporaryOf(seen, "c.json")) << seen;
}

TEST_F(JsonFilesTest, FailingStepsLeaveTheOldFile) {
  const std::string path = Path("cfg.json");
  const std::string old = "{\n   \"keep\": true\n}\n";
  struct Case {
    const char* name;
    FailingFs::Step step;
    int err;
    std::string code;
    std::string inner;
  } cases[] = {
      {"target not writable", FailingFs::kProbe, EACCES, kErrJSONFileCreateError, "open " + path + ": Permission denied"},
      {"directory not writable", FailingFs::kCreateTemp, EACCES, kErrJSONFileCreateError, "create temporary file in " + dir_ + ": Permission denied"},
      {"disk full", FailingFs::kWrite, ENOSPC, kErrJSONFailedToSerialize, "write " + path + ": No space left on device"},
      {"flush fails", FailingFs::kFsync, EIO, kErrJSONFailedToSerialize, "write " + path + ": Input/output error"},
      {"close fails", FailingFs::kClose, EIO, kErrJSONFailedToSerialize, "write " + path + ": Input/output error"},
      {"rename fails", FailingFs::kRename, EXDEV, kErrJSONFileCreateError, "rename " + path + ": Invalid cross-device link"},
  };
  // Both ways of making the temporary: unnamed, and named where unnamed
  // files are refused.
  for (bool unnamed : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (unnamed ? ", unnamed" : ", named"));
      Put(path, old);
      FailingFs fs(c.step, c.err, unnamed);
      Coded got = Describe(internal::ReplaceContent(fs, path, "{\n   \"new\": 1\n}\n"));
      EXPECT_EQ(got.code, c.code);
      EXPECT_EQ(got.inner, c.inner);
      EXPECT_EQ(Get(path), old);
      EXPECT_EQ(Entries(), std::vector<std::string>{"cfg.json"});
    }
    // The same steps with no file there leave no file.
    for (const auto& c : cases) {
      if (c.step == FailingFs::kProbe) continue;
      SCOPED_TRACE(std::string(c.name) + (unnamed ? ", unnamed, no file" : ", named, no file"));
      ::unlink(path.c_str());
      FailingFs fs(c.step, c.err, unnamed);
      EXPECT_EQ(Describe(internal::ReplaceContent(fs, path, "{}\n")).code, c.code);
      EXPECT_EQ(Entries(), std::vector<std::string>{});
    }
  }
}

// While the text is written the temporary has no name, so nothing but the
// target is in the directory; only where unnamed files are refused does a
// named temporary show. Either way the result is the same whole file.
TEST_F(JsonFilesTest, TemporaryIsUnnamedWhileItIsWritten) {
  const std::string path = Path("cfg.json");
  Put(path, "old");
  ::chmod(path.c_str(), 0640);
  struct Case {
    const char* name;
    bool unnamed;
    FailingFs::Step step;
    std::size_t entries_while_writing;
    int links;
  } cases[] = {
      {"unnamed", true, FailingFs::kNone, 1, 1},
      {"unnamed refused", false, FailingFs::kNone, 2, 0},
      // Without /proc, say: the text is written again under a name.
      {"unnamed cannot be linked", true, FailingFs::kLink, 2, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FailingFs fs(c.step, ENOENT, c.unnamed);
    std::vector<std::size_t> seen;
    fs.on_write = [&] { seen.push_back(Entries().size()); };
    ASSERT_EQ(internal::ReplaceContent(fs, path, "{\"" + std::string(c.name) + "\": 1}\n"), nullptr);
    EXPECT_EQ(Get(path), "{\"" + std::string(c.name) + "\": 1}\n");
    EXPECT_EQ(Entries(), std::vector<std::string>{"cfg.json"});
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), c.entries_while_writing);
    EXPECT_EQ(fs.unnamed_opens, c.unnamed ? 1 : 0);
    EXPECT_EQ(fs.links, c.links);
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "the permission bits stay";
  }
}

// A writer killed at any moment of a large WriteFile leaves the target whole,
// as one complete version or the other, and no temporary: the temporary has
// a name only from its link to its rename, two calls apart. A kill that lands
// between those two can leave that name behind, whole; nothing else can.
TEST_F(JsonFilesTest, KilledWriterLeavesAWholeFileAndNoPartialTemporary) {
  const std::string path = Path("big.json");
#if defined(__SANITIZE_ADDRESS__)
  // Encoding is several times slower there; a smaller text keeps one write
  // within tens of milliseconds.
  constexpr std::size_t kStringSize = 512 << 10;
#else
  constexpr std::size_t kStringSize = 2 << 20;
#endif
  const std::vector<std::string> versions[] = {
      std::vector<std::string>(4, std::string(kStringSize, 'a')),
      std::vector<std::string>(4, std::string(kStringSize + 1, 'b')),
  };
  std::string texts[2];
  for (int v = 0; v < 2; ++v) {
    Result<std::string> text = writer_->WriteByteStream(versions[v]);
    ASSERT_TRUE(text.ok());
    texts[v] = std::move(*text);
  }
  ASSERT_EQ(writer_->WriteFile(path, versions[0]), nullptr);
  // One write's time, so that the kills spread over the whole of a write.
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(writer_->WriteFile(path, versions[1]), nullptr);
  const auto cycle = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::steady_clock::now() - start).count();

  constexpr int kKills = 60;
  int current = 1;  // the version the target holds
  int replaced = 0;
  int leftovers = 0;
  for (int i = 0; i < kKills; ++i) {
    SCOPED_TRACE("kill " + std::to_string(i));
    int done[2];
    ASSERT_EQ(::pipe(done), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // Whatever fails below, the writer does not outlive the test.
    struct Reaper {
      pid_t pid;
      ~Reaper() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    } reaper{pid};
    if (pid == 0) {
      reaper.pid = 0;
      ::close(done[0]);
      for (int n = 1;; ++n) {
        (void)writer_->WriteFile(path, versions[(current + n) % 2]);
        (void)!::write(done[1], "w", 1);
      }
    }
    ::close(done[1]);
    // Every other kill comes after the writer has replaced the file once, so
    // that the kills fall in later writes too, not only in the first.
    char c;
    if (i % 2 == 1) {
      ASSERT_EQ(::read(done[0], &c, 1), 1);
    }
    ::usleep(static_cast<useconds_t>(cycle * (i / 2) / (kKills / 2)));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    reaper.pid = 0;
    ::close(done[0]);
    ASSERT_TRUE(WIFSIGNALED(status));

    const std::string got = ReadFast(path);
    ASSERT_TRUE(got == texts[0] || got == texts[1]) << "a file of " << got.size() << " bytes";
    if (got != texts[current]) {
      ++replaced;
      current = 1 - current;
    }
    for (const std::string& name : Entries()) {
      if (name == "big.json") continue;
      // Only the link-to-rename window can leave a name, and then a whole one.
      ++leftovers;
      EXPECT_TRUE(name.starts_with(".big.json.tmp.")) << name;
      const std::string temp = ReadFast(Path(name));
      EXPECT_TRUE(temp == texts[0] || temp == texts[1]) << name << " holds " << temp.size() << " bytes";
      ::unlink(Path(name).c_str());
    }
  }
  EXPECT_GT(replaced, 0) << "no writer ever finished: the kills showed nothing";
  // The window is a link call (about 0.1 ms) in a write of tens of
  // milliseconds: about one kill in 600 lands there. A temporary named while
  // it is written is left by about one kill in five.
  EXPECT_LE(leftovers, 3);
}

}  // namespace
}  // namespace perfplugin::json
