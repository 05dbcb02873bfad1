// The path handed to the stack library on Windows: the C library's narrow
// open reaches the file by it, through the ANSI code page or the short path.
// Under Wine the ANSI code page follows the locale of the environment (LANG,
// LC_ALL), which the Windows build sets to C.UTF-8 for every test
// (cmake/windows.cmake): code page 1252. (In the C or POSIX locale Wine
// cannot make a file name outside ASCII at all.)
#include "pluginlib/exception/stack_windows.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "pluginlib/exception/stack.h"
#include "tests/support/support.h"

namespace perfplugin::exception {
namespace {

namespace fs = std::filesystem;

// What libbacktrace does with the name: the C library's narrow open.
bool NarrowOpens(const std::string& path) {
  const int fd = _open(path.c_str(), _O_RDONLY | _O_BINARY);
  if (fd < 0) return false;
  _close(fd);
  return true;
}

std::wstring FullPath(const fs::path& p) {
  wchar_t buf[MAX_PATH * 4];
  const DWORD n = GetFullPathNameW(p.wstring().c_str(), MAX_PATH * 4, buf, nullptr);
  return std::wstring(buf, n);
}

std::string Ansi(const std::wstring& w) {
  const int n = WideCharToMultiByte(CP_ACP, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

// Bytes outside ASCII as \xNN, for the log.
std::string Escaped(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  return out;
}

std::wstring Short(const std::wstring& w) {
  wchar_t buf[MAX_PATH * 4];
  const DWORD n = GetShortPathNameW(w.c_str(), buf, MAX_PATH * 4);
  return std::wstring(buf, n);
}

class NarrowOpenPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testsupport::MakeTempDir("stack");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // A file in a new folder named `folder`, by its full path.
  std::wstring FileIn(const char8_t* folder) {
    const fs::path d = fs::path(dir_) / fs::path(folder);
    fs::create_directory(d);
    std::ofstream(d / "plugin.exe") << "x";
    return FullPath(d / "plugin.exe");
  }

  std::string dir_;
};

TEST_F(NarrowOpenPathTest, AsciiPathIsItself) {
  const std::wstring w = FileIn(u8"bin");
  EXPECT_EQ(NarrowOpenPath(w), Ansi(w));
  EXPECT_TRUE(NarrowOpens(NarrowOpenPath(w)));
}

// A name the ANSI code page holds goes by itself; one it lacks by its short
// path. Which of the two a name takes depends on the code page.
TEST_F(NarrowOpenPathTest, NonAsciiFoldersAreReachedByTheNarrowOpen) {
  const UINT acp = GetACP();
  for (const char8_t* folder : {u8"b\u00efn", u8"\u65e5\u672c"}) {
    const std::wstring w = FileIn(folder);
    const std::string got = NarrowOpenPath(w);
    SCOPED_TRACE(reinterpret_cast<const char*>(folder));
    EXPECT_TRUE(NarrowOpens(got)) << got;
    const std::string route = got == Ansi(w)          ? "the path in the ANSI code page"
                              : got == Ansi(Short(w)) ? "the short path in the ANSI code page"
                                                      : "neither";
    std::printf("%s under ANSI code page %u: %s (%s)\n", reinterpret_cast<const char*>(folder),
                acp, route.c_str(), Escaped(got).c_str());
    EXPECT_NE(route, "neither") << got;
  }
}

// Code page 1252 (Wine's under C.UTF-8 or en_US.UTF-8): Latin letters by
// name, Japanese ones by the short path.
TEST_F(NarrowOpenPathTest, Code1252TakesLatinByNameAndJapaneseByShortPath) {
  if (GetACP() != 1252) GTEST_SKIP() << "ANSI code page " << GetACP();
  const std::wstring latin = FileIn(u8"b\u00efn");
  EXPECT_EQ(NarrowOpenPath(latin), Ansi(latin));
  EXPECT_NE(NarrowOpenPath(latin).find("\\b\xefn\\"), std::string::npos);
  const std::wstring japanese = FileIn(u8"\u65e5\u672c");
  const std::wstring short_path = Short(japanese);
  ASSERT_NE(short_path, japanese) << "no short name here";
  EXPECT_EQ(NarrowOpenPath(japanese), Ansi(short_path));
  EXPECT_TRUE(NarrowOpens(NarrowOpenPath(japanese)));
}

// The running program's own path, as the stack library gets it.
TEST(SymbolFileTest, NamesThisProgram) {
  const std::string file = SymbolFile();
  ASSERT_FALSE(file.empty());
  EXPECT_TRUE(NarrowOpens(file)) << file;
}

}  // namespace
}  // namespace perfplugin::exception
