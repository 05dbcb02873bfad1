// The JSON files on Windows: the atomic replace with MoveFileExW, its
// failures step by step, and the other runs that read the file meanwhile.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pluginlib/json/file_system_windows.h"
#include "pluginlib/json/json.h"
#include "pluginlib/json/json_test_util.h"
#include "pluginlib/osfile/osfile.h"
#include "pluginlib/stream/handle_stream_windows.h"
#include "tests/support/support.h"

namespace perfplugin::json {
namespace {

namespace fs = std::filesystem;
using testing::Coded;
using testing::Describe;

std::string SystemText(const std::string& what, DWORD code) {
  return stream::SystemError(what, code)->Error();
}

class JsonWindowsFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testsupport::MakeTempDir("json_test");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override { fs::remove_all(osfile::ToPath(dir_)); }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  static void Put(const std::string& path, const std::string& content) {
    std::ofstream(osfile::ToPath(path), std::ios::binary) << content;
  }
  static std::string Get(const std::string& path) {
    std::ifstream in(osfile::ToPath(path), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(osfile::ToPath(dir_)))
      names.push_back(osfile::FromPath(e.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string dir_;
  std::shared_ptr<DeserializerJSON> reader_ = FactoryJSONImpl().GetDeserializerJSON();
  std::shared_ptr<SerializerJSON> writer_ = FactoryJSONImpl().GetSerializerJSON();
};

TEST_F(JsonWindowsFilesTest, ReadFailuresCarryTheSystemsMessage) {
  Object t;
  Coded missing = Describe(reader_->ReadFile(&t, Path("missing.json")));
  EXPECT_EQ(missing.code, kJSONInvalidFilePathOrUnableToRead);
  EXPECT_EQ(missing.inner, SystemText("open " + Path("missing.json"), ERROR_FILE_NOT_FOUND));
  fs::create_directory(osfile::ToPath(Path("dir")));
  EXPECT_EQ(Describe(reader_->ReadFile(&t, Path("dir"))).code, kJSONInvalidFilePathOrUnableToRead);
}

TEST_F(JsonWindowsFilesTest, WriteFileReplacesTheFileWholeUnderAUtf8Name) {
  const std::string path = Path("\xC3\xBC\xE2\x82\xAC cfg.json");
  Put(path, "{\n   \"old\": true\n}\n");
  ASSERT_EQ(writer_->WriteFile(path, Object{{"b", 2.0}, {"A", 1.0}}), nullptr);
  EXPECT_EQ(Get(path), "{\n   \"A\": 1,\n   \"b\": 2\n}\n") << "no CR LF: the bytes as encoded";
  EXPECT_EQ(Entries(), std::vector<std::string>{"\xC3\xBC\xE2\x82\xAC cfg.json"});
  Object back;
  ASSERT_EQ(reader_->ReadFile(&back, path), nullptr);
  EXPECT_EQ(back, (Object{{"A", 1.0}, {"b", 2.0}}));
}

// Fails one step of the replacement with a Win32 error.
class FailingFs : public internal::FileSystem {
 public:
  enum Step { kNone, kProbe, kCreateTemp, kWrite, kFlush, kClose, kMove };
  FailingFs(Step step, DWORD err) : step_(step), err_(err) {}

  HANDLE Create(const wchar_t* path, DWORD access, DWORD share, DWORD disposition) override {
    const bool temp = disposition == CREATE_NEW;
    if (step_ == (temp ? kCreateTemp : kProbe)) return Fail(INVALID_HANDLE_VALUE);
    HANDLE h = FileSystem::Create(path, access, share, disposition);
    if (temp) temp_ = h;
    return h;
  }
  BOOL Write(HANDLE h, const void* buf, DWORD n, DWORD* written) override {
    // Half of the text first, so a failure leaves a partial temporary.
    if (step_ == kWrite && written_) return Fail(FALSE);
    written_ = true;
    return FileSystem::Write(h, buf, n > 1 ? n / 2 : n, written);
  }
  BOOL Flush(HANDLE h) override { return step_ == kFlush ? Fail(FALSE) : FileSystem::Flush(h); }
  BOOL Close(HANDLE h) override {
    BOOL ok = FileSystem::Close(h);
    return step_ == kClose && h == temp_ ? Fail(FALSE) : ok;
  }
  BOOL Move(const wchar_t* from, const wchar_t* to) override {
    ++moves;
    return step_ == kMove ? Fail(FALSE) : FileSystem::Move(from, to);
  }
  void Pause(DWORD ms) override { paused_ms += ms; }

  int moves = 0;
  DWORD paused_ms = 0;

 private:
  template <typename T>
  T Fail(T value) {
    SetLastError(err_);
    return value;
  }
  Step step_;
  DWORD err_;
  bool written_ = false;
  HANDLE temp_ = INVALID_HANDLE_VALUE;
};

TEST_F(JsonWindowsFilesTest, FailingStepsLeaveTheOldFile) {
  const std::string path = Path("cfg.json");
  const std::string old = "{\n   \"keep\": true\n}\n";
  Put(path, old);
  const fs::path resolved_dir = osfile::ToPath(ResolveFilePath(path)).parent_path();
  const std::string dir = osfile::FromPath(resolved_dir);
  struct Case {
    const char* name;
    FailingFs::Step step;
    DWORD err;
    std::string code;
    std::string inner;
  } cases[] = {
      {"target not writable", FailingFs::kProbe, ERROR_ACCESS_DENIED, kErrJSONFileCreateError,
       SystemText("open " + path, ERROR_ACCESS_DENIED)},
      {"directory not writable", FailingFs::kCreateTemp, ERROR_ACCESS_DENIED,
       kErrJSONFileCreateError, SystemText("create temporary file in " + dir, ERROR_ACCESS_DENIED)},
      {"disk full", FailingFs::kWrite, ERROR_DISK_FULL, kErrJSONFailedToSerialize,
       SystemText("write " + path, ERROR_DISK_FULL)},
      {"flush fails", FailingFs::kFlush, ERROR_IO_DEVICE, kErrJSONFailedToSerialize,
       SystemText("write " + path, ERROR_IO_DEVICE)},
      {"close fails", FailingFs::kClose, ERROR_IO_DEVICE, kErrJSONFailedToSerialize,
       SystemText("write " + path, ERROR_IO_DEVICE)},
      {"move fails", FailingFs::kMove, ERROR_NOT_SAME_DEVICE, kErrJSONFileCreateError,
       SystemText("rename " + path, ERROR_NOT_SAME_DEVICE)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Put(path, old);
    FailingFs fails(c.step, c.err);
    Coded got = Describe(internal::ReplaceContent(fails, path, "{\n   \"new\": 1\n}\n"));
    EXPECT_EQ(got.code, c.code);
    EXPECT_EQ(got.inner, c.inner);
    EXPECT_EQ(Get(path), old);
    EXPECT_EQ(Entries(), std::vector<std::string>{"cfg.json"}) << "no temporary left";
    EXPECT_EQ(fails.moves, c.step == FailingFs::kMove ? 1 : 0) << "a refusal that stays is final";
  }
  // The same steps with no file there leave no file.
  for (const auto& c : cases) {
    if (c.step == FailingFs::kProbe) continue;
    SCOPED_TRACE(std::string(c.name) + ", no file");
    fs::remove(osfile::ToPath(path));
    FailingFs fails(c.step, c.err);
    EXPECT_EQ(Describe(internal::ReplaceContent(fails, path, "{}\n")).code, c.code);
    EXPECT_EQ(Entries(), std::vector<std::string>{});
  }
}

// Another run reading the configuration holds it open for moments; a move
// over it is refused meanwhile (as on Windows without POSIX semantics), so
// the replace tries again until the reader is gone.
TEST_F(JsonWindowsFilesTest, ReplaceWaitsForAReaderToClose) {
  const std::string path = Path("cfg.json");
  Put(path, "old");
  Result<std::unique_ptr<stream::ReadCloser>> reader = osfile::OpenForReading(path);
  ASSERT_TRUE(reader.ok()) << reader.error()->Error();
  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    (void)(*reader)->Close();
  });
  Error err = writer_->WriteFile(path, Object{{"new", 1.0}});
  closer.join();
  EXPECT_EQ(err, nullptr) << err->Error();
  EXPECT_EQ(Get(path), "{\n   \"new\": 1\n}\n");
  EXPECT_EQ(Entries(), std::vector<std::string>{"cfg.json"});
}

TEST_F(JsonWindowsFilesTest, ReplaceGivesUpOnATargetThatStaysOpen) {
  const std::string path = Path("cfg.json");
  Put(path, "old");
  FailingFs busy(FailingFs::kMove, ERROR_ACCESS_DENIED);
  Coded got = Describe(internal::ReplaceContent(busy, path, "{}\n"));
  EXPECT_EQ(got.code, kErrJSONFileCreateError);
  EXPECT_EQ(got.inner, SystemText("rename " + path, ERROR_ACCESS_DENIED));
  EXPECT_EQ(busy.paused_ms, static_cast<DWORD>(internal::kReplaceRetryMs));
  EXPECT_EQ(busy.moves, internal::kReplaceRetryMs / 10 + 1);
  EXPECT_EQ(Get(path), "old");
  EXPECT_EQ(Entries(), std::vector<std::string>{"cfg.json"});
}

// Temporaries that killed writers left are removed, and nothing else.
TEST_F(JsonWindowsFilesTest, RemoveLeftTemporariesTakesOnlyTheWritersOwn) {
  for (const char* name : {"c.json", ".c.json.tmp.1.2.0", ".c.json.tmp.77.123456789.3",
                           ".d.json.tmp.1.2.0", ".c.json.tmp.1.2", "c.json.lock", "c.json.bak"}) {
    Put(Path(name), "x");
  }
  const std::string resolved = ResolveFilePath(Path("c.json"));
  EXPECT_EQ(RemoveLeftTemporaries(resolved), 2u);
  EXPECT_EQ(Entries(), (std::vector<std::string>{".c.json.tmp.1.2", ".d.json.tmp.1.2.0", "c.json",
                                                 "c.json.bak", "c.json.lock"}));
}

TEST_F(JsonWindowsFilesTest, EveryNameOfOneFileResolvesAlike) {
  Put(Path("cfg.json"), "{}");
  const std::string resolved = ResolveFilePath(Path("cfg.json"));
  EXPECT_EQ(ResolveFilePath(Path("./sub/../cfg.json")), resolved);
  EXPECT_EQ(ResolveFilePath(Path("CFG.JSON")), resolved) << "names differing in case: one file";
  EXPECT_EQ(ResolveFilePath(Path("none.json")), Path("none.json")) << "nothing there: unchanged";
}

}  // namespace
}  // namespace perfplugin::json
