// Whole-program tests that hold on both platforms: the executable answers a
// path without a route, the request reader's errors and the configuration
// route's worked example with the bytes of testdata/wire.json; concurrent
// updates all land; paths on the command line reach the file system as
// UTF-8; missing standard streams never take a file of the program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "pluginlib/json/json.h"
#include "pluginlib/osfile/osfile.h"
#include "tests/e2e/run_util.h"
#include "tests/e2e/wire_data.h"

namespace perfplugin::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

const std::string kPlugin = PERFPLUGIN_BINARY;

class WireTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    opts_.cwd = dir_.path();
  }
  fs::path Cfg() const { return dir_.path() / "performance_agent_plugin_cfg.json"; }
  std::string Log() const { return ReadFile(dir_.path() / "performance_agent_plugin.log"); }

  TempDir dir_;
  RunOptions opts_;
};

TEST_F(WireTest, PathWithoutARouteIs404) {
  const json::Object& c = WireObject("notFound");
  Outcome r = RunPlugin(kPlugin, WireText("request", &c), opts_);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, WireText("response", &c));
}

// A line of a full report's call stack: "\t\t<function>" or "\t<file>:<line>".
bool IsFrameLine(const std::string& l) {
  if (l.size() > 2 && l.starts_with("\t\t")) return true;
  const std::size_t colon = l.rfind(':');
  return l.starts_with("\t") && colon != std::string::npos && colon + 1 < l.size() &&
         l.find_first_not_of("0123456789", colon + 1) == std::string::npos;
}

TEST_F(WireTest, RequestReaderErrorsAre500WithTheFullReport) {
  const std::string head = WireText("readerErrorHead");
  for (const json::Object& c : WireList("readerErrors")) {
    SCOPED_TRACE(WireText("name", &c));
    Outcome r = RunPlugin(kPlugin, WireText("request", &c), opts_);
    EXPECT_EQ(r.exit_code, 0);
    ASSERT_THAT(r.out, StartsWith(head));
    // The report: the code, the frames where it was made, the reader's error.
    const std::string body = r.out.substr(head.size());
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < body.size();) {
      std::size_t end = body.find('\n', at);
      if (end == std::string::npos) end = body.size();
      lines.push_back(body.substr(at, end - at));
      at = end + 1;
    }
    ASSERT_GE(lines.size(), 4u) << body;
    EXPECT_EQ(lines.front(), "ErrPluginMsgListener");
    EXPECT_EQ(lines.back(), WireText("inner", &c));
    EXPECT_EQ(body.back(), '\n');
    bool named = false;
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
      EXPECT_TRUE(IsFrameLine(lines[i])) << i << ": " << lines[i];
      // The frame where the listener made the error: its function and line.
      named = named || (lines[i].starts_with("\t/") && lines[i].find("msgl/") != std::string::npos);
    }
    EXPECT_TRUE(named) << "no frame names a source line of the listener:\n" << body;
  }
}

TEST_F(WireTest, ConfigurationRouteWorkedExample) {
  const json::Object& c = WireObject("configurationExample");
  WriteFile(Cfg(), WireText("stored", &c));
  Outcome r = RunPlugin(kPlugin, WireText("request", &c), opts_);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, WireText("response", &c));
  EXPECT_EQ(ReadFile(Cfg()), WireText("rewritten", &c));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_.path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"performance_agent_plugin.log",
                                             "performance_agent_plugin_cfg.json",
                                             "performance_agent_plugin_cfg.json.lock"}))
      << "no temporary left beside the file";
}

// Twenty runs at once, each adding its own member through the lock.
TEST_F(WireTest, ConcurrentUpdatesAllLand) {
  constexpr int kRuns = 20;
  WriteFile(Cfg(), R"({"pluginPath":{"configuration":"/c"},"logLevel":"INFO"})");
  std::vector<std::thread> runs;
  std::vector<std::string> answers(kRuns);
  for (int i = 0; i < kRuns; ++i) {
    runs.emplace_back([&, i] {
      const std::string body = "{\"k" + std::to_string(i) + "\": " + std::to_string(i) + "}";
      answers[i] = RunPlugin(kPlugin,
                             "POST /c HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) +
                                 "\r\n\r\n" + body,
                             opts_)
                       .out;
    });
  }
  for (std::thread& t : runs) t.join();
  for (int i = 0; i < kRuns; ++i) EXPECT_THAT(answers[i], StartsWith("HTTP/1.1 200 OK\r\n")) << i;
  json::Object got;
  ASSERT_EQ(json::FactoryJSONImpl().GetDeserializerJSON()->ReadFile(&got, Cfg().string()), nullptr);
  EXPECT_EQ(got.size(), static_cast<std::size_t>(kRuns + 2));
  for (int i = 0; i < kRuns; ++i) EXPECT_EQ(got["k" + std::to_string(i)], json::Value(i)) << i;
}

// Arguments 1 and 2 reach the file system unchanged, whatever their script.
TEST_F(WireTest, Utf8PathsOnTheCommandLine) {
  const std::string cfg = "\xC3\xBC\xE2\x82\xAC cfg.json";
  const std::string log = "\xC3\xA9t\xC3\xA9 plugin.log";
  WriteFile(dir_.path() / osfile::ToPath(cfg), R"({"pluginPath":{"processorIndex":"/i/{index}"}})");
  opts_.args = {cfg, log};
  Outcome r = RunPlugin(kPlugin, "GET /i/7 HTTP/1.1\r\n\r\n", opts_);
  EXPECT_THAT(r.out, StartsWith("HTTP/1.1 200 OK\r\n"));
  EXPECT_TRUE(fs::exists(dir_.path() / osfile::ToPath(log)));
  EXPECT_FALSE(fs::exists(dir_.path() / "performance_agent_plugin.log"));
}

// Started without standard output: the answer goes nowhere, never into the
// log; without standard input: an empty request.
TEST_F(WireTest, MissingStandardStreamsTakeNoFileOfTheProgram) {
  RunOptions no_out = opts_;
  no_out.no_stdout = true;
  Outcome r = RunPlugin(kPlugin, WireText("request", &WireObject("notFound")), no_out);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(Log(), Not(HasSubstr("HTTP/1.1")));
  EXPECT_THAT(Log(), HasSubstr("Error retrieving perf data ErrInvalidPluginPath\n"));

  RunOptions no_in = opts_;
  no_in.no_stdin = true;
  r = RunPlugin(kPlugin, "", no_in);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_THAT(r.out, StartsWith(WireText("readerErrorHead")));
  EXPECT_THAT(r.out, ::testing::EndsWith("\nEOF\n"));
}

}  // namespace
}  // namespace perfplugin::e2e
