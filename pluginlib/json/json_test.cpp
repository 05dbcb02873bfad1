// The reader and writer interfaces: error codes and their order, streams and
// files, and the whole-file replacement of WriteFile.
#include "pluginlib/json/json.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "pluginlib/exception/exception.h"
#include "pluginlib/json/file_replace.h"

namespace perfplugin::json {
namespace {

// Code and inner error text of a coded error ("" for none).
struct Coded {
  std::string code;
  std::string inner;
};

Coded Describe(const Error& err) {
  if (err == nullptr) return {"<nil>", ""};
  auto ex = exception::AsException(err);
  if (ex == nullptr) return {"(plain) " + err->Error(), ""};
  return {ex->GetErrorCode(), ex->GetInnerError() ? ex->GetInnerError()->Error() : ""};
}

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

// Yields `data`, then fails with "disk gone" (or ends, when `fail` is false).
class ScriptedReader : public stream::Reader {
 public:
  ScriptedReader(std::string data, bool fail) : data_(std::move(data)), fail_(fail) {}
  stream::ReadResult Read(char* buf, std::size_t len) override {
    if (data_.empty()) return {0, fail_ ? Err() : stream::ErrEOF()};
    std::size_t n = std::min(len, data_.size());
    std::copy_n(data_.data(), n, buf);
    data_.erase(0, n);
    return {n, nullptr};
  }
  static const Error& Err() {
    static const Error err = NewError("disk gone");
    return err;
  }

 private:
  std::string data_;
  bool fail_;
};

TEST(DeserializeTest, ReadFailures) {
  struct Case {
    const char* name;
    std::string data;
    std::string code;
    std::string inner;
  } cases[] = {
      {"failure before anything", "", kJSONInvalidStream, ""},
      {"failure after blanks", "  \n", kJSONInvalidStream, ""},
      {"failure inside the value", "{\"a\":", kJSONFailedToDeserialize, "disk gone"},
      {"failure after a number that might go on", "12", kJSONFailedToDeserialize, "disk gone"},
      {"failure after a complete value", "{\"a\":1}", "<nil>", ""},
      {"failure after a number that ended", "12 ", "<nil>", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedReader r(c.data, true);
    Value t;
    Coded got = Describe(Deserialize(&t, r));
    EXPECT_EQ(got.code, c.code);
    EXPECT_EQ(got.inner, c.inner);
  }
  ScriptedReader r("{\"a\":1}", false);
  EXPECT_EQ(Describe(Deserialize(nullptr, r)).code, kJSONNotAPointerOrNil);
  Object t;  // the refused call above did not read the stream
  ASSERT_EQ(Deserialize(&t, r), nullptr);
  EXPECT_EQ(t, (Object{{"a", 1.0}}));
}

// Records every write; fails when told to.
class RecordingWriter : public stream::Writer {
 public:
  explicit RecordingWriter(bool fail) : fail_(fail) {}
  Error Write(std::string_view data) override {
    writes.emplace_back(data);
    return fail_ ? NewError("pipe closed") : nullptr;
  }
  std::vector<std::string> writes;

 private:
  bool fail_;
};

TEST(SerializeTest, WritesTheWholeTextOnceOrNothing) {
  RecordingWriter ok(false);
  ASSERT_EQ(Serialize(ok, std::map<std::string, int>{{"b", 1}, {"a", 2}}), nullptr);
  EXPECT_EQ(ok.writes, (std::vector<std::string>{"{\n   \"a\": 2,\n   \"b\": 1\n}\n"}));

  RecordingWriter unused(false);
  Coded nan = Describe(Serialize(unused, std::vector<double>{1, std::nan("")}));
  EXPECT_EQ(nan.code, kErrJSONFailedToSerialize);
  EXPECT_EQ(nan.inner, "json: unsupported value: NaN");
  EXPECT_TRUE(unused.writes.empty());

  RecordingWriter failing(true);
  Coded failed = Describe(Serialize(failing, 1));
  EXPECT_EQ(failed.code, kErrJSONFailedToSerialize);
  EXPECT_EQ(failed.inner, "pipe closed");
}

TEST(SerializerTest, WriteByteStream) {
  auto writer = FactoryJSONImpl().GetSerializerJSON();
  Result<std::string> bytes = writer->WriteByteStream(Object{{"maxProcess", 10}});
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(*bytes, "{\n   \"maxProcess\": 10\n}\n");
  Result<std::string> inf = writer->WriteByteStream(-HUGE_VAL);
  ASSERT_FALSE(inf.ok());
  EXPECT_EQ(Describe(inf.error()).code, kErrJSONFailedToSerialize);
  EXPECT_EQ(Describe(inf.error()).inner, "json: unsupported value: -Inf");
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

// Fails one step of the replacement with an errno value.
class FailingFs : public internal::FileSystem {
 public:
  enum Step { kProbe, kCreateTemp, kWrite, kFsync, kClose, kRename };
  FailingFs(Step step, int err) : step_(step), err_(err) {}

  int Open(const char* path, int flags, mode_t mode) override {
    if (flags & O_DIRECTORY) return FileSystem::Open(path, flags, mode);
    const bool temp = (flags & O_CREAT) != 0;
    if (step_ == (temp ? kCreateTemp : kProbe)) return Fail();
    int fd = FileSystem::Open(path, flags, mode);
    if (temp) temp_fd_ = fd;
    return fd;
  }
  ssize_t Write(int fd, const void* buf, std::size_t n) override {
    // Half of the text first, so a failure leaves a partial temporary.
    if (step_ == kWrite && written_) return Fail();
    written_ = true;
    return FileSystem::Write(fd, buf, n > 1 ? n / 2 : n);
  }
  int Fsync(int fd) override { return step_ == kFsync ? Fail() : FileSystem::Fsync(fd); }
  int Close(int fd) override {
    int r = FileSystem::Close(fd);
    return step_ == kClose && fd == temp_fd_ ? Fail() : r;
  }
  int Rename(const char* from, const char* to) override {
    return step_ == kRename ? Fail() : FileSystem::Rename(from, to);
  }

 private:
  int Fail() {
    errno = err_;
    return -1;
  }
  Step step_;
  int err_;
  bool written_ = false;
  int temp_fd_ = -1;
};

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
      {"directory not writable", FailingFs::kCreateTemp, EACCES, kErrJSONFileCreateError, "open " + path + ": Permission denied"},
      {"disk full", FailingFs::kWrite, ENOSPC, kErrJSONFailedToSerialize, "write " + path + ": No space left on device"},
      {"flush fails", FailingFs::kFsync, EIO, kErrJSONFailedToSerialize, "write " + path + ": Input/output error"},
      {"close fails", FailingFs::kClose, EIO, kErrJSONFailedToSerialize, "write " + path + ": Input/output error"},
      {"rename fails", FailingFs::kRename, EXDEV, kErrJSONFileCreateError, "rename " + path + ": Invalid cross-device link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Put(path, old);
    FailingFs fs(c.step, c.err);
    Coded got = Describe(internal::ReplaceFile(fs, path, "{\n   \"new\": 1\n}\n"));
    EXPECT_EQ(got.code, c.code);
    EXPECT_EQ(got.inner, c.inner);
    EXPECT_EQ(Get(path), old);
    EXPECT_EQ(Entries(), std::vector<std::string>{"cfg.json"});
  }
  // The same steps with no file there leave no file.
  for (const auto& c : cases) {
    if (c.step == FailingFs::kProbe) continue;
    SCOPED_TRACE(c.name);
    ::unlink(path.c_str());
    FailingFs fs(c.step, c.err);
    EXPECT_EQ(Describe(internal::ReplaceFile(fs, path, "{}\n")).code, c.code);
    EXPECT_EQ(Entries(), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace perfplugin::json
