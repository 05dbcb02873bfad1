// Whole-program tests: the built executables, run once per request in a
// temporary directory, as the agent runs them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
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

// Reads `body` into a record of type T and writes it again: equal bytes mean
// every member is present, in order, of the right kind and in the one text
// form.
template <typename T>
void ExpectShape(const std::string& body, T* rec) {
  ASSERT_EQ(json::FactoryJSONImpl().GetDeserializerJSON()->ReadString(rec, body), nullptr);
  Result<std::string> again = json::FactoryJSONImpl().GetSerializerJSON()->WriteByteStream(*rec);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, body);
}

// ---------------------------------------------------------------------------
// Exact answers of the test build.

// The processor-index route reads nothing: its all-zero record, whatever the
// index and the clock.
TEST_F(PluginTest, ProcessorIndexAnswerBytes) {
  opts_.env = {{"PERFPLUGIN_CLOCK", "2024-03-05T14:07:09.5Z"}};
  for (const char* index : {"0", "7", "-5"}) {
    SCOPED_TRACE(index);
    Outcome r = RunPlugin(kPluginTest, Get(std::string("/performance/processor/") + index), opts_);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out,
              "HTTP/1.1 200 OK\r\n"
              "Connection: close\r\n"
              "Content-Type: text/json\r\n"
              "Quillmore-Plugin-Broker-Path: /performanceProcessor\r\n"
              "Quillmore-Plugin-Persist-Data: true\r\n"
              "\r\n"
              "{\n"
              "   \"createTimeUTC\": \"0001-01-01T00:00:00Z\",\n"
              "   \"createdBy\": \"\",\n"
              "   \"index\": 0,\n"
              "   \"name\": \"\",\n"
              "   \"type\": \"\",\n"
              "   \"metric\": {\n"
              "      \"numOfProcesses\": 0,\n"
              "      \"percentIOTime\": 0,\n"
              "      \"percentIdleTime\": 0,\n"
              "      \"percentInterruptTime\": 0,\n"
              "      \"percentSystemTime\": 0,\n"
              "      \"percentUserTime\": 0,\n"
              "      \"percentUtil\": 0,\n"
              "      \"interruptsPerSec\": 0\n"
              "   },\n"
              "   \"cpus\": null\n"
              "}\n");
  }
  EXPECT_THAT(RunPlugin(kPluginTest, Get("/performance/processor/x"), opts_).out,
              HasSubstr("\r\nQuillmore-Plugin-Error-Code: InvalidProcessorIndex\r\n"));
}

// The memory route over a fixture with a fixed clock: exact bytes.
TEST_F(PluginTest, MemoryAnswerBytesFromTheFixture) {
  opts_.env = {{"PERFPLUGIN_CLOCK", "2024-03-05T14:07:09.5Z"},
               {"PERFPLUGIN_FIXTURE", kTestData + "/memory.json"}};
  Outcome r = RunPlugin(kPluginTest, Get("/performance/memory"), opts_);
  EXPECT_EQ(r.exit_code, 0);
  Split s = SplitResponse(r.out);
  EXPECT_EQ(s.head,
            "HTTP/1.1 200 OK\r\n"
            "Connection: close\r\n"
            "Content-Type: text/json\r\n"
            "Quillmore-Plugin-Broker-Path: /performanceMemory\r\n"
            "Quillmore-Plugin-Persist-Data: true");
  performance::PerformanceMemory m;
  ExpectShape(s.body, &m);
  EXPECT_THAT(s.body, StartsWith("{\n   \"createTimeUTC\": \"2024-03-05T14:07:09.5Z\",\n"
                                 "   \"createdBy\": \"/agent/plugin/performance\",\n"));
  EXPECT_EQ(m.PhysicalTotalBytes, 17179869184);
  EXPECT_EQ(m.PhysicalAvailableBytes, 8589934592);
  EXPECT_EQ(m.CommittedBytes, 4294967296);
  // Two runs answer the same bytes.
  EXPECT_EQ(RunPlugin(kPluginTest, Get("/performance/memory"), opts_).out, r.out);
}

// A collector failure: the single-metric route wraps the service's error,
// the collection passes it on unwrapped.
TEST_F(PluginTest, CollectorFailureCodes) {
  opts_.env = {{"PERFPLUGIN_FIXTURE", kTestData + "/memory_fails.json"}};
  Outcome m = RunPlugin(kPluginTest, Get("/performance/memory"), opts_);
  EXPECT_THAT(m.out, StartsWith("HTTP/1.1 500 Internal Server Error\r\n"));
  EXPECT_THAT(m.out, HasSubstr("\r\nQuillmore-Plugin-Error-Code: ErrPluginMsgListener\r\n"));
  Split s = SplitResponse(m.out);
  EXPECT_THAT(s.body, StartsWith("ErrPluginMsgListener\n"));
  EXPECT_THAT(s.body, HasSubstr("\nErrPluginService\n"));
  EXPECT_THAT(s.body, HasSubstr("\nErrMemory\n"));
  EXPECT_THAT(s.body, HasSubstr("Exception occurred. (Invalid class )"));
  Outcome c = RunPlugin(kPluginTest, Get("/performance/collection"), opts_);
  EXPECT_THAT(c.out, HasSubstr("\r\nQuillmore-Plugin-Error-Code: ErrPluginService\r\n"));
}

// A record clock that does not parse stops the test build before it answers.
TEST_F(PluginTest, TestBuildRefusesABadClock) {
  opts_.env = {{"PERFPLUGIN_CLOCK", "yesterday"}};
  Outcome r = RunPlugin(kPluginTest, Get("/performance/processor/0"), opts_);
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "");
}

// ---------------------------------------------------------------------------
// Every metric route on the live system: the shape of the answer and the
// consistency of the figures, not their values.

// The live answer of `path`; skips while the backend lacks a class the route
// reads (the collectors' backend classes come in one by one).
std::string LiveAnswer(const RunOptions& opts, const std::string& path, const char* suffix) {
  Outcome r = RunPlugin(kPlugin, Get(path), opts);
  EXPECT_EQ(r.exit_code, 0);
  if (r.out.find("procfs: unknown class") != std::string::npos) return "";
  Split s = SplitResponse(r.out);
  EXPECT_EQ(s.head, std::string("HTTP/1.1 200 OK\r\n"
                                "Connection: close\r\n"
                                "Content-Type: text/json\r\n"
                                "Quillmore-Plugin-Broker-Path: ") +
                        suffix + "\r\nQuillmore-Plugin-Persist-Data: true")
      << r.out.substr(0, 2000);
  return s.body;
}

std::int64_t MeminfoBytes(const std::string& key) {
  std::ifstream in("/proc/meminfo");
  std::string k;
  std::int64_t v;
  std::string unit;
  while (in >> k >> v) {
    std::getline(in, unit);
    if (k == key + ":") return v * 1024;
  }
  return -1;
}

TEST_F(PluginTest, LiveMemory) {
  std::string body = LiveAnswer(opts_, "/performance/memory", "/performanceMemory");
  if (body.empty()) GTEST_SKIP() << "memory classes not in the backend yet";
  performance::PerformanceMemory m;
  ExpectShape(body, &m);
  EXPECT_EQ(m.CreatedBy, performance::kCreatedByAgent);
  EXPECT_EQ(m.PhysicalTotalBytes, MeminfoBytes("MemTotal"));
  EXPECT_GE(m.PhysicalAvailableBytes, 0);
  EXPECT_LE(m.PhysicalAvailableBytes, m.PhysicalTotalBytes);
  EXPECT_GE(m.VirtualTotalBytes, m.PhysicalTotalBytes);
  EXPECT_GE(m.PercentCommittedInUseBytes, 0);
  EXPECT_LE(m.PercentCommittedInUseBytes, 100);
}

TEST_F(PluginTest, LiveProcessors) {
  std::string body = LiveAnswer(opts_, "/performance/processor", "/performanceProcessor");
  if (body.empty()) GTEST_SKIP() << "processor classes not in the backend yet";
  performance::PerformanceProcessors p;
  ExpectShape(body, &p);
  ASSERT_TRUE(p.CPUs.has_value());
  std::size_t cores = 0;
  for (const auto& cpu : *p.CPUs) {
    EXPECT_EQ(cpu.CreateTimeUTC, p.CreateTimeUTC);
    cores += cpu.Cores ? cpu.Cores->size() : 0;
    EXPECT_GE(cpu.Metric.PercentUtil, 0);
    EXPECT_LE(cpu.Metric.PercentUtil, 100);
  }
  EXPECT_EQ(cores, static_cast<std::size_t>(::sysconf(_SC_NPROCESSORS_ONLN)));
}

TEST_F(PluginTest, LiveStorage) {
  std::string body = LiveAnswer(opts_, "/performance/storage", "/performanceStorage");
  if (body.empty()) GTEST_SKIP() << "storage classes not in the backend yet";
  performance::PerformanceStorages s;
  ExpectShape(body, &s);
  for (const auto& disk : s.Storages.value_or(std::vector<performance::PerformanceStorage>{})) {
    for (const auto& part :
         disk.Partitions.value_or(std::vector<performance::PerformanceStoragePartition>{})) {
      SCOPED_TRACE(part.Name);
      struct statvfs st;
      if (::statvfs(part.Name.c_str(), &st) != 0) continue;
      EXPECT_EQ(part.Metric.TotalSpaceBytes,
                static_cast<std::int64_t>(st.f_blocks) * static_cast<std::int64_t>(st.f_frsize));
    }
  }
}

TEST_F(PluginTest, LiveNetwork) {
  std::string body = LiveAnswer(opts_, "/performance/network", "/performanceNetwork");
  if (body.empty()) GTEST_SKIP() << "network class not in the backend yet";
  performance::PerformanceNetwork n;
  ExpectShape(body, &n);
  std::set<std::string> expected;
  std::ifstream dev("/proc/net/dev");
  std::string line;
  while (std::getline(dev, line)) {
    std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    name.erase(0, name.find_first_not_of(' '));
    if (name != "lo") expected.insert(name);
  }
  std::set<std::string> got;
  for (const auto& i : n.Interface.value_or(std::vector<performance::PerformanceNetworkInterface>{}))
    got.insert(i.Name);
  EXPECT_EQ(got, expected);
}

TEST_F(PluginTest, LiveProcesses) {
  std::string body = LiveAnswer(opts_, "/performance/process", "/performanceProcess");
  if (body.empty()) GTEST_SKIP() << "process class not in the backend yet";
  performance::PerformanceProcesses p;
  ExpectShape(body, &p);
  ASSERT_TRUE(p.Processes.has_value());
  EXPECT_GE(p.Processes->size(), 3u);  // "Idle", "_Total" and at least this test
  bool found_self = false;
  for (const auto& proc : *p.Processes) {
    EXPECT_EQ(proc.CreateTimeUTC, p.CreateTimeUTC);
    if (static_cast<pid_t>(proc.ProcessID) == ::getpid()) {
      found_self = true;
      struct passwd* pw = ::getpwuid(::getuid());
      if (pw != nullptr) EXPECT_EQ(proc.UserName, pw->pw_name);
    }
  }
  EXPECT_TRUE(found_self);
}

// A process whose real user id has no account: the owner lookup must fail
// quietly (empty name), never take the run down. The lookup falls through
// to every name service the machine configures, so this is the case that
// reaches beyond the local account file.
TEST_F(PluginTest, LiveProcessesWithAnOwnerWithoutAccount) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a process under a foreign user id";
  uid_t uid = 54321;
  while (::getpwuid(uid) != nullptr) ++uid;
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setuid(uid) == 0) ::pause();
    ::_exit(1);
  }
  ::usleep(200'000);
  Outcome r = RunPlugin(kPlugin, Get("/performance/process"), opts_);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(r.exit_code, 0);
  ASSERT_THAT(r.out, StartsWith("HTTP/1.1 200 OK\r\n"));
  performance::PerformanceProcesses p;
  ExpectShape(SplitResponse(r.out).body, &p);
  ASSERT_TRUE(p.Processes.has_value());
  bool found = false;
  for (const auto& proc : *p.Processes) {
    if (static_cast<pid_t>(proc.ProcessID) != child) continue;
    found = true;
    EXPECT_EQ(proc.UserName, "");
  }
  EXPECT_TRUE(found);
}

TEST_F(PluginTest, LiveCollection) {
  std::string body = LiveAnswer(opts_, "/performance/collection", "/performanceCollection");
  if (body.empty()) GTEST_SKIP() << "some class not in the backend yet";
  performance::PerformanceCollection c;
  ExpectShape(body, &c);
  EXPECT_EQ(c.CreatedBy, performance::kCreatedByQuillmoreAgent);
}

}  // namespace
}  // namespace perfplugin::e2e
