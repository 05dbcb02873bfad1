// Several runs of the plugin log to one file at once, each rotating it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <regex>

#include "pluginlib/logging/logging.h"
#include "pluginlib/logging/logging_test_util.h"

namespace perfplugin::logging {
namespace {

using testing::ReadFile;
using testing::TempDir;

constexpr int kProcesses = 20;
constexpr int kLines = 500;
// With about 110 bytes a line, the 1.1 MB written cross this some 20 times.
constexpr std::int64_t kLimitBytes = 50'000;
const char kPad[] = "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx";

// One run: its own factory and open file, a small limit, every copy kept.
[[noreturn]] void LogFromChild(const std::string& path, int proc) {
  loggerFactoryImpl factory;
  Result<std::shared_ptr<Logger>> logger = factory.Init(Config{kInfo, 1, 1'000'000, path});
  if (!logger.ok()) ::_exit(2);
  auto* writer = dynamic_cast<logWriterImpl*>(factory.GetWriter().get());
  if (writer == nullptr) ::_exit(3);
  writer->TEST_SetBytesPerMB(kLimitBytes);
  for (int i = 0; i < kLines; ++i) (*logger)->Logf(kInfo, "proc %d line %d %s", proc, i, kPad);
  ::_exit(0);
}

TEST(LogSharingTest, ConcurrentRunsLoseAndTearNoLine) {
  TempDir dir;
  const std::string path = dir.Join("shared.log");
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) LogFromChild(path, p);
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }

  const std::regex line_form(std::string(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )") +
                             R"(log_sharing_test\.cpp:\d+: INFO   proc (\d+) line (\d+) )" + kPad);
  std::map<std::pair<int, int>, int> seen;
  int copies = 0;
  for (const std::string& name : dir.List()) {
    ASSERT_TRUE(name == "shared.log" || name.starts_with("shared.log.old.")) << name;
    if (name != "shared.log") ++copies;
    std::string content = ReadFile(dir.Join(name));
    if (content.empty()) continue;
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
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kProcesses * kLines));
}

}  // namespace
}  // namespace perfplugin::logging
