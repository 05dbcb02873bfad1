// Several runs of the plugin log to one file at once, each rotating it.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <thread>

#include "pluginlib/logging/logging.h"
#include "pluginlib/logging/logging_test_util.h"
#include "tests/support/support.h"

namespace perfplugin::logging {
namespace {

using testing::ReadFile;
using testing::TempDir;

// Runs of log_sharing_probe at once, each logging kLines lines of about 110
// bytes against a limit of 50,000 bytes, so the file is rotated many times
// over.
constexpr int kProcesses = LOG_SHARING_PROCESSES;
// 500 lines of about 110 bytes make some 55,000 bytes per run, past the 50,000-byte limit even for
// one run alone.
constexpr int kLines = 500;
// Must equal the pad the probe appends to each line, or every line fails the pattern below as
// torn.
const char kPad[] = "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx";

TEST(LogSharingTest, ConcurrentRunsLoseAndTearNoLine) {
  TempDir dir;
  const std::string path = dir.Join("shared.log");
  std::vector<std::thread> runs;
  // Starts at -1, so a run whose result was never stored fails the check below.
  std::vector<int> exit_codes(kProcesses, -1);
  for (int p = 0; p < kProcesses; ++p) {
    // Each thread starts one probe process and waits for it; p is captured by value so every run
    // gets its own number.
    runs.emplace_back([&, p] {
      testsupport::RunOptions o;
      o.args = {path, std::to_string(p), std::to_string(kLines)};
      exit_codes[p] = testsupport::RunProgram(LOG_SHARING_PROBE, "", o).exit_code;
    });
  }
  for (std::thread& t : runs) t.join();
  for (int p = 0; p < kProcesses; ++p) EXPECT_EQ(exit_codes[p], 0) << "run " << p;

  // A whole line: timestamp, source location, level, then process and line numbers as groups 1 and
  // 2, then the full pad; a cut or mixed line fails.
  const std::regex line_form(std::string(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )") +
                             R"(log_sharing_probe\.cpp:\d+: INFO   proc (\d+) line (\d+) )" + kPad);
  std::map<std::pair<int, int>, int> seen;
  int copies = 0;
  for (const std::string& name : dir.List()) {
    ASSERT_TRUE(name == "shared.log" || name.starts_with("shared.log.old.")) << name;
    if (name != "shared.log") ++copies;
    std::string content = ReadFile(dir.Join(name));
    if (content.empty()) continue;
    // Every file must end with a newline, which also ensures the find below never returns npos.
    ASSERT_EQ(content.back(), '\n') << name;
    std::size_t at = 0;
    while (at < content.size()) {
      std::size_t end = content.find('\n', at);
      std::string line = content.substr(at, end - at);
      at = end + 1;
      std::smatch m;
      if (!std::regex_match(line, m, line_form)) {
        ADD_FAILURE() << "torn line in " << name << ": " << line;
        continue;
      }
      ++seen[{std::stoi(m[1]), std::stoi(m[2])}];
    }
  }
  // Zero copies would mean no rotation happened, leaving the copy-and-cut path untested.
  EXPECT_GT(copies, 0) << "the limit was never crossed";
  int missing = 0, repeated = 0;
  for (int p = 0; p < kProcesses; ++p) {
    for (int i = 0; i < kLines; ++i) {
      auto it = seen.find({p, i});
      if (it == seen.end()) ++missing;
      else if (it->second != 1) ++repeated;
    }
  }
  EXPECT_EQ(missing, 0);
  EXPECT_EQ(repeated, 0);
  // With none missing, a larger map would hold pairs outside the expected ranges.
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kProcesses * kLines));
}

}  // namespace
}  // namespace perfplugin::logging
