// The Windows executable run from folders whose names are not ASCII: its
// error reports still name every frame's function and file:line. The stack
// library opens the executable with the C library's narrow open, which reads
// the path in the ANSI code page; the executable hands it a path that open
// can reach (pluginlib/exception/stack_windows.cpp). Under Wine the ANSI code
// page follows the locale of the environment (LANG, LC_ALL), which the
// Windows build sets to C.UTF-8 for every test (cmake/windows.cmake): code
// page 1252, so "bïn" is reached by its own name and "日本" by its short
// (8.3) path. (In the C or POSIX locale Wine cannot make a file name outside
// ASCII at all.)
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/run_util.h"

namespace perfplugin::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

const std::string kPlugin = PERFPLUGIN_BINARY;

constexpr char kHead[] =
    "HTTP/1.1 500 Internal Server Error\r\nConnection: close\r\nContent-Type: text/plain\r\n"
    "Quillmore-Plugin-Error-Code: ErrPluginMsgListener\r\n\r\n";

std::string Utf8(const fs::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

class ExePathTest : public ::testing::TestWithParam<const char8_t*> {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }
  TempDir dir_;
};

// A malformed request line: the listener's error, answered as 500 with the
// full report (the code, the frames where it was made, the reader's error).
TEST_P(ExePathTest, ErrorReportNamesTheFrames) {
  const fs::path folder = dir_.path() / fs::path(GetParam());
  ASSERT_TRUE(fs::create_directory(folder));
  const fs::path exe = folder / "performance_agent_plugin.exe";
  fs::copy_file(fs::path(kPlugin), exe);

  RunOptions opts;
  opts.cwd = folder;
  Outcome r = RunPlugin(Utf8(exe), "GARBAGE\r\n\r\n", opts);
  EXPECT_EQ(r.exit_code, 0);
  ASSERT_THAT(r.out, StartsWith(kHead));
  const std::vector<std::string> lines = Lines(r.out.substr(sizeof kHead - 1));
  ASSERT_GE(lines.size(), 4u) << r.out;
  EXPECT_EQ(lines.front(), "ErrPluginMsgListener");
  EXPECT_EQ(lines.back(), "malformed HTTP request \"GARBAGE\"");
  // The frames of the program's own code, from where the listener made the
  // error out to main, each named: "\t\t<function>" then "\t<file>:<line>",
  // never "\t\tunknown:0". (Those below main, in the C runtime's start-up
  // code and in the system's DLLs, are not the program's.)
  std::vector<std::pair<std::string, std::string>> frames;  // function, file:line
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    if (lines[i] == "\t\tunknown:0") {
      frames.emplace_back("", "");
    } else if (lines[i].starts_with("\t\t") && i + 2 < lines.size() &&
               lines[i + 1].starts_with("\t") && !lines[i + 1].starts_with("\t\t")) {
      frames.emplace_back(lines[i].substr(2), lines[i + 1].substr(1));
      ++i;
    } else {
      ADD_FAILURE() << "not a frame: " << lines[i] << "\n" << r.out;
    }
  }
  // (gtest's own regular expressions on Windows: no classes, no groups.)
  std::size_t main_at = 0;
  while (main_at < frames.size() && frames[main_at].first != "main") ++main_at;
  ASSERT_LT(main_at, frames.size()) << "no frame of main:\n" << r.out;
  EXPECT_THAT(frames[0].first, StartsWith("perfplugin::msgl::")) << r.out;
  EXPECT_THAT(frames[0].second, MatchesRegex("/.*/msgl/listener\\.cpp:\\d+")) << r.out;
  EXPECT_THAT(frames[main_at].second, MatchesRegex("/.*/main/main\\.cpp:\\d+")) << r.out;
  for (std::size_t i = 0; i <= main_at; ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(frames[i].first.empty()) << r.out;
    EXPECT_THAT(frames[i].second, MatchesRegex("/.*\\.\\w+:\\d+")) << r.out;
  }
}

std::string FolderTestName(const ::testing::TestParamInfo<const char8_t*>& info) {
  static const char* const kNames[] = {"Ascii", "Latin", "Japanese"};
  return kNames[info.index];
}

// "bin" is the control: a name that every code page holds.
INSTANTIATE_TEST_SUITE_P(Folders, ExePathTest,
                         ::testing::Values(u8"bin", u8"b\u00efn", u8"\u65e5\u672c"),
                         FolderTestName);

}  // namespace
}  // namespace perfplugin::e2e
