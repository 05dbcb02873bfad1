// Whole-program tests: the built executables, run once per request in a
// temporary directory, as the agent runs them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "pluginlib/json/json.h"
#include "resourceModel/performance/performance.h"
#include "tests/e2e/run_util.h"

namespace perfplugin::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

const std::string kPlugin = PERFPLUGIN_BINARY;
const std::string kPluginTest = PERFPLUGIN_TEST_BINARY;
const std::string kTestData = PERFPLUGIN_E2E_DATA;

std::string Get(const std::string& path) { return "GET " + path + " HTTP/1.1\r\n\r\n"; }

// The configuration every run of these tests starts from: the three routes
// without a default path are configured, and every figure's broker suffix
// is left to its default.
constexpr char kConfig[] = R"({
   "pluginPath": {
      "performanceCollection": "/performance/collection",
      "processorIndex": "/performance/processor/{index}",
      "configuration": "/performance/configuration"
   },
   "logLevel": "WARN"
}
)";

class PluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    WriteFile(dir_.path() / "performance_agent_plugin_cfg.json", kConfig);
    opts_.cwd = dir_.path();
  }
  std::string Log() const { return ReadFile(dir_.path() / "performance_agent_plugin.log"); }

  TempDir dir_;
  RunOptions opts_;
};

// ---------------------------------------------------------------------------
// Errors that need no figures.

TEST_F(PluginTest, UnmatchedPathIs404AndLoggedByStartUp) {
  Outcome r = RunPlugin(kPlugin, Get("/performance/nothing"), opts_);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out,
            "HTTP/1.1 404 Not Found\r\n"
            "Connection: close\r\n"
            "Content-Type: text/plain\r\n"
            "Quillmore-Plugin-Error-Code: ErrInvalidPluginPath\r\n"
            "\r\n"
            "ErrInvalidPluginPath");
  std::string log = Log();
  EXPECT_THAT(log, MatchesRegex("(.|\n)*[0-9/]{10} [0-9:]{8} [a-z_]+\\.cpp:[0-9]+: ERROR  "
                                "Response failure: Status 404\n(.|\n)*"));
  EXPECT_THAT(log, MatchesRegex("(.|\n)*[0-9/]{10} [0-9:]{8} startup\\.cpp:[0-9]+: ERROR  "
                                "Error retrieving perf data ErrInvalidPluginPath\n"));
}

TEST_F(PluginTest, EmptyInputIs500ErrPluginMsgListener) {
  Outcome r = RunPlugin(kPlugin, "", opts_);
  EXPECT_EQ(r.exit_code, 0);
  Split s = SplitResponse(r.out);
  EXPECT_EQ(s.head,
            "HTTP/1.1 500 Internal Server Error\r\n"
            "Connection: close\r\n"
            "Content-Type: text/plain\r\n"
            "Quillmore-Plugin-Error-Code: ErrPluginMsgListener");
  // The full report: the code, its frames, then the read error.
  EXPECT_THAT(s.body, StartsWith("ErrPluginMsgListener\n"));
  EXPECT_THAT(Log(), HasSubstr("Error retrieving perf data ErrPluginMsgListener\n"));
}

// "OFF" silences the listener's own line, not start-up's.
TEST_F(PluginTest, LogLevelOffKeepsOnlyTheStartUpLine) {
  WriteFile(dir_.path() / "performance_agent_plugin_cfg.json", R"({"logLevel":"OFF"})");
  Outcome r = RunPlugin(kPlugin, Get("/x"), opts_);
  EXPECT_THAT(r.out, StartsWith("HTTP/1.1 404 Not Found\r\n"));
  std::string log = Log();
  EXPECT_THAT(log, Not(HasSubstr("Response failure")));
  EXPECT_THAT(log, HasSubstr("ERROR  Error retrieving perf data ErrInvalidPluginPath\n"));
}

// The routes without a default path answer 404 until they are configured.
TEST_F(PluginTest, UnconfiguredRoutesAre404) {
  WriteFile(dir_.path() / "performance_agent_plugin_cfg.json", "{}");
  for (const char* path : {"/performance/collection", "/performance/processor/0",
                           "/performance/configuration"}) {
    SCOPED_TRACE(path);
    Outcome r = RunPlugin(kPlugin, Get(path), opts_);
    EXPECT_THAT(r.out, StartsWith("HTTP/1.1 404 Not Found\r\n"));
  }
}

// A log path whose parent is a file: only the error's summary report and a
// line feed, nothing read from standard input, no log, status 0.
TEST_F(PluginTest, StartUpFailureWritesTheSummaryAndNothingElse) {
  WriteFile(dir_.path() / "plain", "x");
  WriteFile(dir_.path() / "request", Get("/performance/memory"));
  opts_.args = {"cfg.json", (dir_.path() / "plain" / "plugin.log").string()};
  opts_.stdin_file = dir_.path() / "request";
  Outcome r = RunPlugin(kPlugin, "", opts_);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.stdin_consumed, 0);
  EXPECT_THAT(r.out, StartsWith("LoggingFileParentPathNotDir\n"));
  EXPECT_THAT(r.out, Not(HasSubstr("HTTP/1.1")));
  ASSERT_GE(r.out.size(), 2u);
  EXPECT_EQ(r.out.substr(r.out.size() - 2), "\n\n");  // the report's own, then one more
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "cfg.json"));
}

// Arguments 1 and 2 name the configuration and log files.
TEST_F(PluginTest, CommandLinePathsAreUsed) {
  std::filesystem::create_directory(dir_.path() / "etc");
  WriteFile(dir_.path() / "etc" / "c.json",
            R"({"pluginPath":{"processorIndex":"/i/{index}"},"urlSuffix":{"processor":"/mine"}})");
  opts_.args = {"etc/c.json", "etc/p.log"};
  Outcome r = RunPlugin(kPlugin, Get("/i/7"), opts_);
  EXPECT_THAT(r.out, StartsWith("HTTP/1.1 200 OK\r\n"));
  EXPECT_THAT(r.out, HasSubstr("\r\nQuillmore-Plugin-Broker-Path: /mine\r\n"));
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "etc" / "p.log"));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "performance_agent_plugin.log"));
}

// ---------------------------------------------------------------------------
// The configuration route: merge, rewrite, and the next run's reading.

TEST_F(PluginTest, ConfigurationRouteRoundTrip) {
  const std::string body =
      R"({"logLevel":"DEBUG","maxProcess":25.0,"urlSuffix":{"processor":"/p2"},)"
      R"("pluginPath":{"processorIndex":"/cpu/{index}"}})";
  Outcome r = RunPlugin(kPlugin,
                  "POST /performance/configuration HTTP/1.1\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\n\r\n" + body,
                  opts_);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out,
            "HTTP/1.1 200 OK\r\n"
            "Connection: close\r\n"
            "Content-Type: text/json\r\n"
            "\r\n"
            "{\"result\":\"success\"}");
  EXPECT_EQ(ReadFile(dir_.path() / "performance_agent_plugin_cfg.json"),
            "{\n"
            "   \"logLevel\": \"DEBUG\",\n"
            "   \"maxProcess\": 25,\n"
            "   \"pluginPath\": {\n"
            "      \"configuration\": \"/performance/configuration\",\n"
            "      \"performanceCollection\": \"/performance/collection\",\n"
            "      \"processorIndex\": \"/cpu/{index}\"\n"
            "   },\n"
            "   \"urlSuffix\": {\n"
            "      \"processor\": \"/p2\"\n"
            "   }\n"
            "}\n");

  // The next run reads what was written.
  Outcome m = RunPlugin(kPlugin, Get("/cpu/1"), opts_);
  EXPECT_THAT(m.out, StartsWith("HTTP/1.1 200 OK\r\n"));
  EXPECT_THAT(m.out, HasSubstr("\r\nQuillmore-Plugin-Broker-Path: /p2\r\n"));
  EXPECT_THAT(RunPlugin(kPlugin, Get("/performance/processor/0"), opts_).out,
              StartsWith("HTTP/1.1 404 Not Found\r\n"));
}

TEST_F(PluginTest, ConfigurationRouteRefusesANonObjectAndKeepsTheFile) {
  const std::string body = "[1]";
  Outcome r = RunPlugin(kPlugin,
                  "POST /performance/configuration HTTP/1.1\r\nContent-Length: 3\r\n\r\n" + body,
                  opts_);
  EXPECT_THAT(r.out, StartsWith("HTTP/1.1 500 Internal Server Error\r\n"));
  EXPECT_THAT(r.out, HasSubstr("\r\nQuillmore-Plugin-Error-Code: ErrPluginMsgListener\r\n"));
  EXPECT_EQ(ReadFile(dir_.path() / "performance_agent_plugin_cfg.json"), kConfig);
}

}  // namespace
}  // namespace perfplugin::e2e
