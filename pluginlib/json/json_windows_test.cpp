// The JSON files on Windows: the atomic replace with MoveFileExW, what the
// new file keeps of the old one, the failures step by step, and the other
// runs that read the file meanwhile.
#include <windows.h>

#include <sddl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "pluginlib/json/file_system_windows.h"
#include "pluginlib/json/json.h"
#include "pluginlib/json/json_test_util.h"
#include "pluginlib/osfile/osfile.h"
#include "pluginlib/stream/handle_stream_windows.h"
#include "pluginlib/textutil/utf16.h"
#include "tests/support/support.h"

namespace perfplugin::json {
namespace {

namespace fs = std::filesystem;
using testing::Coded;
using testing::Describe;

std::string SystemText(const std::string& what, DWORD code) {
  return stream::SystemError(what, code)->Error();
}

// The DACL of the file at `path` in SDDL ("" where it cannot be read).
std::string DaclText(const std::wstring& path) {
  std::vector<unsigned char> sd(4096);
  DWORD needed = 0;
  if (!GetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, sd.data(),
                        static_cast<DWORD>(sd.size()), &needed)) {
    return "";
  }
  wchar_t* text = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(sd.data(), SDDL_REVISION_1,
                                                            DACL_SECURITY_INFORMATION, &text,
                                                            nullptr)) {
    return "";
  }
  std::string dacl = textutil::Narrow(text);
  LocalFree(text);
  return dacl;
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

TEST_F(JsonWindowsFilesTest, WriteFileKeepsTheFilesAttributes) {
  const std::string path = Path("cfg.json");
  const std::wstring wide = textutil::Widen(path);
  // What Wine keeps of a file's attributes; archive marks every file it has.
  constexpr DWORD kSeen = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
  struct Case {
    const char* name;
    DWORD before;
  } cases[] = {
      {"plain", FILE_ATTRIBUTE_NORMAL},
      {"hidden", FILE_ATTRIBUTE_HIDDEN},
      {"system", FILE_ATTRIBUTE_SYSTEM},
      {"hidden and system", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(osfile::ToPath(path));  // a hidden file is not written over
    Put(path, "{}\n");
    ASSERT_TRUE(SetFileAttributesW(wide.c_str(), c.before));
    ASSERT_EQ(writer_->WriteFile(path, Object{{"new", 1.0}}), nullptr);
    EXPECT_EQ(Get(path), "{\n   \"new\": 1\n}\n");
    EXPECT_EQ(GetFileAttributesW(wide.c_str()) & kSeen,
              (c.before & ~FILE_ATTRIBUTE_NORMAL) | FILE_ATTRIBUTE_ARCHIVE);
    ASSERT_EQ(writer_->WriteFile(path, Object{{"new", 2.0}}), nullptr);
    EXPECT_EQ(GetFileAttributesW(wide.c_str()) & kSeen,
              (c.before & ~FILE_ATTRIBUTE_NORMAL) | FILE_ATTRIBUTE_ARCHIVE)
        << "and the next update";
  }
}

// Records the calls of the replacement and fails one of them with a Win32
// error; forwards the others to the system.
class FailingFs : public internal::FileSystem {
 public:
  enum Step {
    kNone, kProbe, kCreateTemp, kWrite, kFlush, kClose, kMove,
    // What the new file keeps of the old one; only where there is an old one.
    // The owner and the DACL are given when the temporary is created.
    kReadAttributes, kReadSecurity, kSecurityGrows, kGiveAttributes, kGiveOwner, kGiveDacl,
    // Not a failure: the first read of the security needs a larger buffer.
    kSecurityGrowsOnce,
  };
  FailingFs(Step step, DWORD err) : step_(step), err_(err) {}

  HANDLE Create(const wchar_t* path, DWORD access, DWORD share, DWORD disposition,
                PSECURITY_DESCRIPTOR sd) override {
    const bool temp = disposition == CREATE_NEW;
    if (temp) temp_path_ = path;
    calls.push_back(temp ? "create temp" + CreatedWith(sd) : "open " + Role(path));
    if (step_ == (temp ? kCreateTemp : kProbe)) return Fail(INVALID_HANDLE_VALUE);
    if (temp && sd != nullptr) {
      PSID owner = nullptr;
      PACL dacl = nullptr;
      BOOL present = FALSE;
      BOOL defaulted = FALSE;
      EXPECT_TRUE(GetSecurityDescriptorOwner(sd, &owner, &defaulted));
      EXPECT_TRUE(GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted));
      if ((step_ == kGiveOwner && owner != nullptr) || (step_ == kGiveDacl && present)) {
        return Fail(INVALID_HANDLE_VALUE);
      }
    }
    HANDLE h = FileSystem::Create(path, access, share, disposition, sd);
    if (temp) temp_ = h;
    return h;
  }
  BOOL Write(HANDLE h, const void* buf, DWORD n, DWORD* written) override {
    calls.push_back("write");
    if (!written_) temp_dacl_at_first_write = DaclText(temp_path_);
    // Half of the text first, so a failure leaves a partial temporary.
    if (step_ == kWrite && written_) return Fail(FALSE);
    written_ = true;
    return FileSystem::Write(h, buf, step_ == kWrite && n > 1 ? n / 2 : n, written);
  }
  BOOL Flush(HANDLE h) override {
    calls.push_back("flush");
    return step_ == kFlush ? Fail(FALSE) : FileSystem::Flush(h);
  }
  BOOL Close(HANDLE h) override {
    calls.push_back(h == temp_ ? "close temp" : "close");
    BOOL ok = FileSystem::Close(h);
    return step_ == kClose && h == temp_ ? Fail(FALSE) : ok;
  }
  BOOL Move(const wchar_t* from, const wchar_t* to) override {
    calls.push_back("move " + Role(from) + " to " + Role(to));
    ++moves;
    return step_ == kMove ? Fail(FALSE) : FileSystem::Move(from, to);
  }
  BOOL Delete(const wchar_t* path) override {
    calls.push_back("delete " + Role(path));
    return FileSystem::Delete(path);
  }
  void Pause(DWORD ms) override { paused_ms += ms; }
  DWORD GetAttributes(const wchar_t* path) override {
    calls.push_back("read attributes of " + Role(path));
    if (step_ == kReadAttributes) return Fail(INVALID_FILE_ATTRIBUTES);
    return attributes ? *attributes : FileSystem::GetAttributes(path);
  }
  BOOL SetAttributes(const wchar_t* path, DWORD attrs) override {
    calls.push_back("set attributes of " + Role(path) + ":" + AttributeNames(attrs));
    return step_ == kGiveAttributes ? Fail(FALSE) : FileSystem::SetAttributes(path, attrs);
  }
  BOOL GetSecurity(const wchar_t* path, SECURITY_INFORMATION what, PSECURITY_DESCRIPTOR sd,
                   DWORD size, DWORD* needed) override {
    calls.push_back("read security of " + Role(path) + ":" + SecurityNames(what));
    if (step_ == kReadSecurity) return Fail(FALSE);
    if (step_ == kSecurityGrows || (step_ == kSecurityGrowsOnce && !grown_)) {
      grown_ = true;  // larger at every look, or at the first only
      *needed = size + 1;
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    if (!FileSystem::GetSecurity(path, what, sd, size, needed)) return FALSE;
    if (protect_dacl) {
      EXPECT_TRUE(SetSecurityDescriptorControl(sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED));
    }
    return TRUE;
  }

  std::vector<std::string> calls;
  int moves = 0;
  DWORD paused_ms = 0;
  // What the target's attributes read as, in place of what they are.
  std::optional<DWORD> attributes;
  // Whether the target's DACL reads as protected from inheritance.
  bool protect_dacl = false;
  // The temporary's DACL (SDDL) when its first byte is written.
  std::string temp_dacl_at_first_write;

 private:
  std::string Role(const wchar_t* path) const {
    if (path == temp_path_) return "temp";
    return std::wstring_view(path).ends_with(L"cfg.json") ? "target" : "other";
  }
  // The names of the bits of `value` that `table` names, in its order.
  static std::string BitNames(DWORD value,
                              std::initializer_list<std::pair<DWORD, const char*>> table) {
    std::string names;
    for (auto [bit, name] : table) {
      if ((value & bit) != 0) names += name;
    }
    return names;
  }
  static std::string AttributeNames(DWORD attrs) {
    return BitNames(attrs, {{FILE_ATTRIBUTE_READONLY, " read-only"},
                            {FILE_ATTRIBUTE_HIDDEN, " hidden"},
                            {FILE_ATTRIBUTE_SYSTEM, " system"},
                            {FILE_ATTRIBUTE_ARCHIVE, " archive"},
                            {FILE_ATTRIBUTE_NORMAL, " normal"},
                            {FILE_ATTRIBUTE_NOT_CONTENT_INDEXED, " not-indexed"}});
  }
  // What a security descriptor given at creation holds.
  static std::string CreatedWith(PSECURITY_DESCRIPTOR sd) {
    if (sd == nullptr) return "";
    PSID owner = nullptr;
    PACL dacl = nullptr;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    EXPECT_TRUE(GetSecurityDescriptorOwner(sd, &owner, &defaulted));
    EXPECT_TRUE(GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted));
    EXPECT_TRUE(GetSecurityDescriptorControl(sd, &control, &revision));
    std::string names = ":";
    if (owner != nullptr) names += " owner";
    if (present) names += " dacl";
    if ((control & SE_DACL_PROTECTED) != 0) names += " protected";
    return names;
  }
  static std::string SecurityNames(SECURITY_INFORMATION what) {
    return BitNames(what, {{OWNER_SECURITY_INFORMATION, " owner"},
                           {GROUP_SECURITY_INFORMATION, " group"},
                           {DACL_SECURITY_INFORMATION, " dacl"},
                           {SACL_SECURITY_INFORMATION, " sacl"},
                           {PROTECTED_DACL_SECURITY_INFORMATION, " protected"},
                           {UNPROTECTED_DACL_SECURITY_INFORMATION, " unprotected"}});
  }

  template <typename T>
  T Fail(T value) {
    SetLastError(err_);
    return value;
  }
  Step step_;
  DWORD err_;
  bool written_ = false;
  bool grown_ = false;
  HANDLE temp_ = INVALID_HANDLE_VALUE;
  std::wstring temp_path_;
};

// The temporary is created with the old file's security, so that it is
// never open to an account the old file keeps out: the DACL as the old one
// had it, and the owner where the account may give it (else it is created
// again without). It takes the old file's attributes before the move.
TEST_F(JsonWindowsFilesTest, TheTemporaryIsCreatedWithTheTargetsSecurity) {
  const std::string path = Path("cfg.json");
  struct Case {
    const char* name;
    bool protect_dacl;
    FailingFs::Step step;
    std::vector<std::string> creates;
  } cases[] = {
      {"owner given", false, FailingFs::kNone, {"create temp: owner dacl"}},
      {"owner refused", false, FailingFs::kGiveOwner,
       {"create temp: owner dacl", "create temp: dacl"}},
      {"protected from inheritance, owner refused", true, FailingFs::kGiveOwner,
       {"create temp: owner dacl protected", "create temp: dacl protected"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(osfile::ToPath(path));  // hidden by the case before
    Put(path, "old");
    FailingFs fails(c.step, ERROR_INVALID_OWNER);
    fails.protect_dacl = c.protect_dacl;
    // A read-only target is refused before; the bit is never given.
    fails.attributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                       FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    ASSERT_EQ(internal::ReplaceContent(fails, path, "{}\n"), nullptr);
    std::vector<std::string> calls = {"open target", "close", "read attributes of target",
                                      "read security of target: owner dacl"};
    calls.insert(calls.end(), c.creates.begin(), c.creates.end());
    calls.insert(calls.end(), {"write", "flush", "close temp",
                               "set attributes of temp: hidden archive not-indexed",
                               "move temp to target"});
    EXPECT_EQ(fails.calls, calls);
    EXPECT_EQ(Get(path), "{}\n");
    EXPECT_EQ(Entries(), std::vector<std::string>{"cfg.json"});
  }
  // A new file keeps nothing: there is nothing to read.
  fs::remove(osfile::ToPath(path));
  FailingFs fresh(FailingFs::kNone, 0);
  ASSERT_EQ(internal::ReplaceContent(fresh, path, "{}\n"), nullptr);
  EXPECT_EQ(fresh.calls, (std::vector<std::string>{"open target", "create temp", "write", "flush",
                                                   "close temp", "move temp to target"}));
  // A volume that keeps no security (FAT) says so: there is none to keep.
  Put(path, "old");
  FailingFs fat(FailingFs::kReadSecurity, ERROR_NOT_SUPPORTED);
  fat.attributes = FILE_ATTRIBUTE_HIDDEN;
  ASSERT_EQ(internal::ReplaceContent(fat, path, "{}\n"), nullptr);
  EXPECT_EQ(fat.calls, (std::vector<std::string>{
                           "open target", "close", "read attributes of target",
                           "read security of target: owner dacl", "create temp", "write", "flush",
                           "close temp", "set attributes of temp: hidden archive",
                           "move temp to target"}));
}

// What the system keeps of the old file's DACL, read back: the temporary has
// it at its first byte, and the replaced file has it.
TEST_F(JsonWindowsFilesTest, TheNewFileHasTheOldFilesDaclFromItsFirstByte) {
  const std::string path = Path("cfg.json");
  const std::wstring wide = textutil::Widen(path);
  // This account, and everyone else reading: unlike what the directory passes on.
  std::string me;
  {
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    std::vector<unsigned char> user(256);
    DWORD n = 0;
    ASSERT_TRUE(GetTokenInformation(token, TokenUser, user.data(),
                                    static_cast<DWORD>(user.size()), &n));
    CloseHandle(token);
    wchar_t* sid = nullptr;
    ASSERT_TRUE(ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid));
    me = textutil::Narrow(sid);
    LocalFree(sid);
  }
  struct Case {
    const char* name;
    std::string dacl;
    FailingFs::Step step;
  } cases[] = {
      {"the account alone", "D:P(A;;FA;;;" + me + ")", FailingFs::kNone},
      {"everyone reads", "D:(A;;FA;;;" + me + ")(A;;FR;;;WD)", FailingFs::kNone},
      {"its security needs a second, larger buffer", "D:P(A;;FA;;;" + me + ")",
       FailingFs::kSecurityGrowsOnce},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Put(path, "old");
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
        textutil::Widen(c.dacl).c_str(), SDDL_REVISION_1, &sd, nullptr));
    ASSERT_TRUE(SetFileSecurityW(wide.c_str(), DACL_SECURITY_INFORMATION, sd));
    LocalFree(sd);
    const std::string old = DaclText(wide);
    ASSERT_NE(old, "");
    FailingFs replace(c.step, 0);
    Error err = internal::ReplaceContent(replace, path, "{}\n");
    ASSERT_EQ(err, nullptr) << err->Error();
    EXPECT_EQ(replace.temp_dacl_at_first_write, old);
    EXPECT_EQ(DaclText(wide), old);
    EXPECT_EQ(Get(path), "{}\n");
    EXPECT_EQ(Entries(), std::vector<std::string>{"cfg.json"});
  }
}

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
      {"attributes unreadable", FailingFs::kReadAttributes, ERROR_ACCESS_DENIED,
       kErrJSONFileCreateError, SystemText("read attributes of " + path, ERROR_ACCESS_DENIED)},
      {"security unreadable", FailingFs::kReadSecurity, ERROR_ACCESS_DENIED,
       kErrJSONFileCreateError, SystemText("read security of " + path, ERROR_ACCESS_DENIED)},
      {"security grows at every look", FailingFs::kSecurityGrows, ERROR_INSUFFICIENT_BUFFER,
       kErrJSONFileCreateError, SystemText("read security of " + path, ERROR_INSUFFICIENT_BUFFER)},
      {"attributes not given", FailingFs::kGiveAttributes, ERROR_ACCESS_DENIED,
       kErrJSONFileCreateError, SystemText("set attributes of " + path, ERROR_ACCESS_DENIED)},
      {"DACL not given", FailingFs::kGiveDacl, ERROR_ACCESS_DENIED, kErrJSONFileCreateError,
       SystemText("create temporary file in " + dir, ERROR_ACCESS_DENIED)},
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
  // The same steps with no file there leave no file; one there is needed to
  // fail at reading it or at giving what it has.
  for (const auto& c : cases) {
    if (c.step == FailingFs::kProbe || c.step >= FailingFs::kReadAttributes) continue;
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
