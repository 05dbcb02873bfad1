// Whole-program tests: the built executables, run once per request in a
// temporary directory, as the agent runs them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pluginlib/json/json.h"
#include "resourceModel/performance/performance.h"
#include "tests/e2e/run_util.h"
#include "tests/e2e/wire_data.h"

namespace perfplugin::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// The three paths come from build macros. kPlugin is the production executable, used for the error
// cases and the live-system tests. kPluginTest is the test build, which these tests drive through
// the PERFPLUGIN_CLOCK and PERFPLUGIN_FIXTURE environment variables to get exact, repeatable
// answers. kTestData is the directory that holds the fixture files.
const std::string kPlugin = PERFPLUGIN_BINARY;
const std::string kPluginTest = PERFPLUGIN_TEST_BINARY;
const std::string kTestData = PERFPLUGIN_E2E_DATA;

// A minimal request with an empty header section and no body. For example, Get("/x") is "GET /x
// HTTP/1.1\r\n\r\n". Routes that read a body, such as the configuration POST, build their own text
// instead.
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

// Each test gets a fresh temporary directory holding kConfig under the default configuration name.
// The executable runs with that directory as its working directory, so the default configuration
// and log names both resolve inside it. Log() reads only the default log name, so a test that
// moves the log with command-line arguments must read the log from its own path.
class PluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An empty path means the temporary directory was not made. Going on would write the
    // configuration into the test runner's own working directory.
    ASSERT_FALSE(dir_.path().empty());
    // Written before every test. A test that needs a different configuration overwrites this file
    // before it runs the executable.
    WriteFile(dir_.path() / "performance_agent_plugin_cfg.json", kConfig);
    // The default file names are relative, so this is the line that keeps every run's
    // configuration and log inside the test's own directory.
    opts_.cwd = dir_.path();
  }
  // The log accumulates across the runs of one test, so a test that runs the executable several
  // times sees all of their lines in order.
  std::string Log() const { return ReadFile(dir_.path() / "performance_agent_plugin.log"); }

  TempDir dir_;
  RunOptions opts_;
};

// ---------------------------------------------------------------------------
// Errors that need no figures.

TEST_F(PluginTest, UnmatchedPathIs404AndLoggedByStartUp) {
  // Both the request and the expected answer come from the shared wire data. That way this case
  // holds the same bytes as the Windows stage's test.
  const json::Object& bytes = WireObject("notFound");  // the Windows stage's too
  Outcome r = RunPlugin(kPlugin, WireText("request", &bytes), opts_);
  // Status 0 even for a 404: failures are reported in the answer, not in the process exit status.
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, WireText("response", &bytes));
  std::string log = Log();
  // Log lines have the form "date time file.cpp:line: LEVEL  message". The date is ten digits or
  // slashes and the time eight digits or colons. ERROR is followed by two blanks because level
  // names are padded. The listener's line may come from any source file.
  EXPECT_THAT(log, MatchesRegex("(.|\n)*[0-9/]{10} [0-9:]{8} [a-z_]+\\.cpp:[0-9]+: ERROR  "
                                "Response failure: Status 404\n(.|\n)*"));
  // Unlike the previous pattern, this one has no trailing "(.|\n)*". Start-up's line must
  // therefore be the very last line of the log.
  EXPECT_THAT(log, MatchesRegex("(.|\n)*[0-9/]{10} [0-9:]{8} startup\\.cpp:[0-9]+: ERROR  "
                                "Error retrieving perf data ErrInvalidPluginPath\n"));
}

TEST_F(PluginTest, EmptyInputIs500ErrPluginMsgListener) {
  // Empty standard input means there is no request line at all. That is reported as a listener
  // failure, not as a 404.
  Outcome r = RunPlugin(kPlugin, "", opts_);
  EXPECT_EQ(r.exit_code, 0);
  // The split is at the first blank line and the head keeps no trailing CRLF. Comparing the head
  // with EXPECT_EQ therefore checks the exact set and order of headers, including that no
  // broker-path or persist header appears on an error.
  Split s = SplitResponse(r.out);
  EXPECT_EQ(s.head,
            "HTTP/1.1 500 Internal Server Error\r\n"
            "Connection: close\r\n"
            "Content-Type: text/plain\r\n"
            "Quillmore-Plugin-Error-Code: ErrPluginMsgListener");
  // The full report: the code, its frames, then the read error.
  EXPECT_THAT(s.body, StartsWith("ErrPluginMsgListener\n"));
  // Start-up's log line carries the same code as the error header of the answer.
  EXPECT_THAT(Log(), HasSubstr("Error retrieving perf data ErrPluginMsgListener\n"));
}

// "OFF" silences the listener's own line, not start-up's.
TEST_F(PluginTest, LogLevelOffKeepsOnlyTheStartUpLine) {
  // This configuration keeps only the level and drops kConfig's pluginPath table. "/x" matches no
  // route with or without that table, so the request is still a 404.
  WriteFile(dir_.path() / "performance_agent_plugin_cfg.json", R"({"logLevel":"OFF"})");
  Outcome r = RunPlugin(kPlugin, Get("/x"), opts_);
  EXPECT_THAT(r.out, StartsWith("HTTP/1.1 404 Not Found\r\n"));
  std::string log = Log();
  // With "OFF" the listener's "Response failure" line is absent, but start-up's ERROR line is
  // still written. Start-up's line does not follow the configured level.
  EXPECT_THAT(log, Not(HasSubstr("Response failure")));
  EXPECT_THAT(log, HasSubstr("ERROR  Error retrieving perf data ErrInvalidPluginPath\n"));
}

// The routes without a default path answer 404 until they are configured.
TEST_F(PluginTest, UnconfiguredRoutesAre404) {
  // "{}" configures no pluginPath, so the collection, processor-index and configuration routes
  // have no path. Routes with a default path, such as /performance/memory, are not affected.
  WriteFile(dir_.path() / "performance_agent_plugin_cfg.json", "{}");
  for (const char* path : {"/performance/collection", "/performance/processor/0",
                           "/performance/configuration"}) {
    // Tags any failure in this loop with the path being tried, since all three cases run in one
    // test.
    SCOPED_TRACE(path);
    Outcome r = RunPlugin(kPlugin, Get(path), opts_);
    EXPECT_THAT(r.out, StartsWith("HTTP/1.1 404 Not Found\r\n"));
  }
}

// A log path whose parent is a file: only the error's summary report and a
// line feed, nothing read from standard input, no log, status 0.
TEST_F(PluginTest, StartUpFailureWritesTheSummaryAndNothingElse) {
  // "plain" is a regular file. The log path "plain/plugin.log" below therefore has a parent that
  // is not a directory, which is what start-up reports as LoggingFileParentPathNotDir.
  WriteFile(dir_.path() / "plain", "x");
  // The request is given as a file on standard input rather than as the input string. The outcome
  // can then report how many of its bytes the executable read.
  WriteFile(dir_.path() / "request", Get("/performance/memory"));
  // The first argument names a configuration file that does not exist; the second names the
  // impossible log path.
  opts_.args = {"cfg.json", (dir_.path() / "plain" / "plugin.log").string()};
  opts_.stdin_file = dir_.path() / "request";
  Outcome r = RunPlugin(kPlugin, "", opts_);
  EXPECT_EQ(r.exit_code, 0);
  // Zero bytes read: start-up fails before the request is read, and the request bytes stay unread
  // on standard input.
  EXPECT_EQ(r.stdin_consumed, 0);
  EXPECT_THAT(r.out, StartsWith("LoggingFileParentPathNotDir\n"));
  EXPECT_THAT(r.out, Not(HasSubstr("HTTP/1.1")));
  ASSERT_GE(r.out.size(), 2u);
  // The final two characters must both be line feeds: the summary report ends in one, and start-up
  // writes one more.
  EXPECT_EQ(r.out.substr(r.out.size() - 2), "\n\n");  // the report's own, then one more
  // The failed start-up does not create the named configuration file. The configuration route
  // tests show that a successful run does write its configuration file.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "cfg.json"));
}

// Arguments 1 and 2 name the configuration and log files.
TEST_F(PluginTest, CommandLinePathsAreUsed) {
  // Both argument paths are relative to the working directory and point into this subdirectory.
  // Their effect is then visible next to the untouched defaults.
  std::filesystem::create_directory(dir_.path() / "etc");
  // The configuration moves processorIndex to "/i/{index}" and sets the processor suffix to
  // "/mine". "/i/7" can only match through this file, and the broker header can only carry "/mine"
  // through it too.
  WriteFile(dir_.path() / "etc" / "c.json",
            R"({"pluginPath":{"processorIndex":"/i/{index}"},"urlSuffix":{"processor":"/mine"}})");
  opts_.args = {"etc/c.json", "etc/p.log"};
  Outcome r = RunPlugin(kPlugin, Get("/i/7"), opts_);
  EXPECT_THAT(r.out, StartsWith("HTTP/1.1 200 OK\r\n"));
  // The configured suffix replaces the processor route's default "/performanceProcessor", which
  // ProcessorIndexAnswerBytes shows.
  EXPECT_THAT(r.out, HasSubstr("\r\nQuillmore-Plugin-Broker-Path: /mine\r\n"));
  // The log is created at the second argument's path, and the default-named log is not created at
  // all.
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "etc" / "p.log"));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "performance_agent_plugin.log"));
}

// ---------------------------------------------------------------------------
// The configuration route: merge, rewrite, and the next run's reading.

TEST_F(PluginTest, ConfigurationRouteRoundTrip) {
  // The body sets a level, a float maxProcess, a processor suffix and one pluginPath key. It
  // leaves kConfig's other two pluginPath keys out, so the merge can be seen.
  const std::string body =
      R"({"logLevel":"DEBUG","maxProcess":25.0,"urlSuffix":{"processor":"/p2"},)"
      R"("pluginPath":{"processorIndex":"/cpu/{index}"}})";
  // Content-Length is taken from body.size(), so the executable reads exactly the JSON text and
  // nothing after it.
  Outcome r = RunPlugin(kPlugin,
                  "POST /performance/configuration HTTP/1.1\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\n\r\n" + body,
                  opts_);
  EXPECT_EQ(r.exit_code, 0);
  // The configuration route answers a fixed JSON success object with no broker or persist headers.
  EXPECT_EQ(r.out,
            "HTTP/1.1 200 OK\r\n"
            "Connection: close\r\n"
            "Content-Type: text/json\r\n"
            "\r\n"
            "{\"result\":\"success\"}");
  // The file is rewritten as the merge of kConfig and the body. The pluginPath keys missing from
  // the body (configuration, performanceCollection) are kept, processorIndex is replaced, and keys
  // are sorted at every level. Indentation is three blanks per level with a final line feed, and
  // 25.0 is written back as 25.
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
  // The second run reads the rewritten file, so "/cpu/{index}" now routes "/cpu/1".
  EXPECT_THAT(m.out, StartsWith("HTTP/1.1 200 OK\r\n"));
  // The new processor suffix "/p2" now appears as the broker path.
  EXPECT_THAT(m.out, HasSubstr("\r\nQuillmore-Plugin-Broker-Path: /p2\r\n"));
  // The old processor-index path stopped being a route when the configuration replaced it.
  EXPECT_THAT(RunPlugin(kPlugin, Get("/performance/processor/0"), opts_).out,
              StartsWith("HTTP/1.1 404 Not Found\r\n"));
}

TEST_F(PluginTest, ConfigurationRouteRefusesANonObjectAndKeepsTheFile) {
  // Valid JSON, but an array rather than an object, so it cannot be merged into the configuration.
  const std::string body = "[1]";
  // Content-Length 3 is the length of "[1]".
  Outcome r = RunPlugin(kPlugin,
                  "POST /performance/configuration HTTP/1.1\r\nContent-Length: 3\r\n\r\n" + body,
                  opts_);
  EXPECT_THAT(r.out, StartsWith("HTTP/1.1 500 Internal Server Error\r\n"));
  EXPECT_THAT(r.out, HasSubstr("\r\nQuillmore-Plugin-Error-Code: ErrPluginMsgListener\r\n"));
  // The file is byte-for-byte kConfig: a refused body leaves the configuration untouched rather
  // than partly merged.
  EXPECT_EQ(ReadFile(dir_.path() / "performance_agent_plugin_cfg.json"), kConfig);
}

// ---------------------------------------------------------------------------
// Exact answers of the test build.

// The processor-index route reads nothing: its all-zero record, whatever the
// index and the clock.
TEST_F(PluginTest, ProcessorIndexAnswerBytes) {
  // A clock is set, yet the expected answer keeps the zero time "0001-01-01T00:00:00Z". This
  // route's record takes neither the clock nor the requested index.
  opts_.env = {{"PERFPLUGIN_CLOCK", "2024-03-05T14:07:09.5Z"}};
  // "-5" is still accepted as an index and still answers index 0. Only text that is not a number
  // is refused, as checked after the loop.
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
  // A non-numeric index is refused with the InvalidProcessorIndex code instead of the all-zero
  // record.
  EXPECT_THAT(RunPlugin(kPluginTest, Get("/performance/processor/x"), opts_).out,
              HasSubstr("\r\nQuillmore-Plugin-Error-Code: InvalidProcessorIndex\r\n"));
}

// The memory route over a fixture with a fixed clock: exact bytes.
TEST_F(PluginTest, MemoryAnswerBytesFromTheFixture) {
  // The fixture file in kTestData supplies the platform's answers. The clock fixes createTimeUTC,
  // so the whole answer is repeatable.
  opts_.env = {{"PERFPLUGIN_CLOCK", "2024-03-05T14:07:09.5Z"},
               {"PERFPLUGIN_FIXTURE", kTestData + "/memory.json"}};
  Outcome r = RunPlugin(kPluginTest, Get("/performance/memory"), opts_);
  EXPECT_EQ(r.exit_code, 0);
  // The head is compared exactly. The body is checked by shape and by a few figures, since its
  // full bytes depend on the fixture file.
  Split s = SplitResponse(r.out);
  EXPECT_EQ(s.head,
            "HTTP/1.1 200 OK\r\n"
            "Connection: close\r\n"
            "Content-Type: text/json\r\n"
            "Quillmore-Plugin-Broker-Path: /performanceMemory\r\n"
            "Quillmore-Plugin-Persist-Data: true");
  performance::PerformanceMemory m;
  // Besides the round-trip check, this leaves m filled with the parsed figures checked below.
  ExpectShape(s.body, &m);
  // The memory route's createdBy is the short agent path. The process and collection answers use
  // the longer path seen in kProcessBody.
  EXPECT_THAT(s.body, StartsWith("{\n   \"createTimeUTC\": \"2024-03-05T14:07:09.5Z\",\n"
                                 "   \"createdBy\": \"/agent/plugin/performance\",\n"));
  // The three figures are 2^34, 2^33 and 2^32 bytes (16, 8 and 4 GiB), taken through from the
  // fixture unchanged.
  EXPECT_EQ(m.PhysicalTotalBytes, 17179869184);
  EXPECT_EQ(m.PhysicalAvailableBytes, 8589934592);
  EXPECT_EQ(m.CommittedBytes, 4294967296);
  // Two runs answer the same bytes.
  EXPECT_EQ(RunPlugin(kPluginTest, Get("/performance/memory"), opts_).out, r.out);
}

// A collector failure: the single-metric route wraps the service's error,
// the collection passes it on unwrapped.
TEST_F(PluginTest, CollectorFailureCodes) {
  // A fixture whose memory query fails, so each route that needs memory figures meets a collector
  // error.
  opts_.env = {{"PERFPLUGIN_FIXTURE", kTestData + "/memory_fails.json"}};
  Outcome m = RunPlugin(kPluginTest, Get("/performance/memory"), opts_);
  EXPECT_THAT(m.out, StartsWith("HTTP/1.1 500 Internal Server Error\r\n"));
  EXPECT_THAT(m.out, HasSubstr("\r\nQuillmore-Plugin-Error-Code: ErrPluginMsgListener\r\n"));
  Split s = SplitResponse(m.out);
  EXPECT_THAT(s.body, StartsWith("ErrPluginMsgListener\n"));
  // The body lists the error chain from outer to inner: the listener's code, then the service's,
  // then the memory collector's, then the platform's own message text.
  EXPECT_THAT(s.body, HasSubstr("\nErrPluginService\n"));
  EXPECT_THAT(s.body, HasSubstr("\nErrMemory\n"));
  EXPECT_THAT(s.body, HasSubstr("Exception occurred. (Invalid class )"));
  Outcome c = RunPlugin(kPluginTest, Get("/performance/collection"), opts_);
  // The collection route's error header carries the service's code directly, not wrapped in the
  // listener's code as the single-metric route does.
  EXPECT_THAT(c.out, HasSubstr("\r\nQuillmore-Plugin-Error-Code: ErrPluginService\r\n"));
}

// A record clock that does not parse stops the test build before it answers.
TEST_F(PluginTest, TestBuildRefusesABadClock) {
  // Text that is not a timestamp, so the test build cannot fix its record clock.
  opts_.env = {{"PERFPLUGIN_CLOCK", "yesterday"}};
  Outcome r = RunPlugin(kPluginTest, Get("/performance/processor/0"), opts_);
  // Exit status 2 with no output at all. This differs from the start-up failure, which still exits
  // 0 after writing its summary report.
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "");
}

// ---------------------------------------------------------------------------
// Every metric route over one fixture with a fixed clock: exact bytes.

constexpr char kStamp[] = "2024-03-05T14:07:09.5Z";

// One row of the processor-information class. The counters no collector
// reads carry 4242, so a figure taken from the wrong counter shows.
std::string CpuRow(const std::string& name, const char* idle, const char* user, const char* util,
                   const char* interrupt, const char* privileged, int per_sec) {
  // One JSON row of the processor-information counters. The percent counters are written as quoted
  // text and InterruptsPerSec as a bare number, so the fixture covers both forms. Example:
  // CpuRow("0,0", "52", …, 500) becomes core0 of cpu0, with idle 52 and 500 interrupts per second.
  return R"({"Name": ")" + name + R"(", "PercentDPCTime": "4242", "PercentIdleTime": ")" + idle +
         R"(", "PercentUserTime": ")" + user + R"(", "PercentProcessorTime": ")" + util +
         R"(", "PercentInterruptTime": ")" + interrupt +
         R"(", "PercentPriorityTime": "4242", "PercentPrivilegedTime": ")" + privileged +
         R"(", "InterruptsPerSec": )" + std::to_string(per_sec) +
         R"(, "ProcessorFrequency": 4242, "DPCRate": 4242})";
}

// One row of the physical or logical disk counters (the logical class has two
// more); the unread counters carry 4242.
std::string DiskRow(const std::string& name, const char* idle, const char* write_queue,
                    int sec_per_write, const char* read_queue, int sec_per_read,
                    const char* disk_time, bool logical) {
  // The parameters are in a different order from the JSON keys: idle, write queue, seconds per
  // write, read queue, seconds per read, disk time. The per-operation seconds are bare integers
  // that the collector multiplies by 1000 (3 becomes 3000 in kStorageBody).
  return R"({"AvgDiskBytesPerRead": "4242", "AvgDiskBytesPerTransfer": "4242", )"
         R"("AvgDiskBytesPerWrite": "4242", "AvgDiskQueueLength": "4242", )"
         R"("AvgDiskReadQueueLength": ")" + std::string(read_queue) +
         R"(", "AvgDiskSecPerRead": )" + std::to_string(sec_per_read) +
         R"(, "AvgDiskSecPerTransfer": 4242, "AvgDiskSecPerWrite": )" +
         std::to_string(sec_per_write) + R"(, "AvgDiskWriteQueueLength": ")" + write_queue +
         R"(", "CurrentDiskQueueLength": 4242, "DiskBytesPerSec": "4242", )"
         R"("DiskReadBytesPerSec": "4242", "DiskReadsPerSec": 4242, "DiskTransfersPerSec": 4242, )"
         R"("DiskWriteBytesPerSec": "4242", "DiskWritesPerSec": 4242, "Name": ")" + name +
         R"(", "PercentDiskReadTime": "4242", "PercentDiskTime": ")" + disk_time +
         R"(", "PercentDiskWriteTime": "4242", "PercentIdleTime": ")" + idle +
         R"(", "SplitIOPerSec": 4242)" +
         (logical ? R"(, "FreeMegabytes": 4242, "PercentFreeSpace": 42})" : "}");
}

// One row of the process counters; the three unread counters carry 4242.
std::string ProcRow(const char* pid, const std::string& name, int handles, const char* cpu,
                    const char* private_bytes, int threads) {
  // The pid and private bytes are passed as text so the fixture can hold values no int holds, such
  // as 2^63, and repeat pid 0. CPU and private bytes are quoted in the row, while the handle and
  // thread counts are bare numbers.
  return std::string(R"({"IDProcess": )") + pid + R"(, "Name": ")" + name +
         R"(", "HandleCount": )" + std::to_string(handles) + R"(, "PercentProcessorTime": ")" +
         cpu + R"(", "PrivateBytes": ")" + private_bytes + R"(", "ThreadCount": )" +
         std::to_string(threads) +
         R"(, "VirtualBytes": "4242", "WorkingSet": "4242", "WorkingSetPrivate": "4242"})";
}

// The machine every exact answer below is read from: two processors with two
// cores each (and one malformed instance name), a disk whose name lists two
// known drives and one unknown, a disk whose number does not parse, two
// interfaces, six processes with their owners.
std::string MachineFixture() {
  // The fixture has four sections: "classes" maps each class name to its rows; "memoryStatus"
  // holds the physical figures; "owners" maps a pid's text to an account name or an error object;
  // "privileges" maps a privilege name to an error object.
  std::string f = R"({"classes": {)";
  // Two memory rows, of which only the first is read; the second's 1s never appear in the answer.
  // The first row's AvailableBytes of 4242 is also unread, because physical available comes from
  // memoryStatus (6 GiB).
  f += R"("Win32_PerfFormattedData_PerfOS_Memory": [{"AvailableBytes": "4242", )"
       R"("CommittedBytes": "4294967296", "PercentCommittedBytesInUse": 37, )"
       R"("FreeSystemPageTableEntries": 12, "PagesPerSec": 5, "PoolNonpagedBytes": "1048576", )"
       R"("PagesOutputPerSec": 2}, {"AvailableBytes": "1", "CommittedBytes": "1", )"
       R"("PercentCommittedBytesInUse": 1, "FreeSystemPageTableEntries": 1, "PagesPerSec": 1, )"
       R"("PoolNonpagedBytes": "1", "PagesOutputPerSec": 1}],)";
  // These sizes are in kilobytes. 20971520 × 1024 = 21474836480 (20 GiB) total and 5242880 × 1024
  // = 5368709120 free, leaving 16106127360 in use.
  f += R"("Win32_OperatingSystem": [{"TotalVirtualMemorySize": "20971520", )"
       R"("FreeVirtualMemory": "5242880"}],)";
  // Names are "processor,core". "_Total" feeds the top metric and "p,_Total" feeds processor p.
  // "1,2,3" splits at its first comma into processor 1 and core text "2,3", which does not parse.
  // That gives the cpu warning and the core warning the log test expects.
  f += R"("Win32_PerfFormattedData_Counters_ProcessorInformation": [)" +
       CpuRow("_Total", "70", "20", "30", "1", "9", 1500) + "," +
       CpuRow("0,_Total", "61", "25", "39", "2", "13", 900) + "," +
       CpuRow("0,0", "52", "30", "48", "3", "17", 500) + "," +
       CpuRow("0,1", "71", "19", "29", "4", "6", 400) + "," +
       CpuRow("1,_Total", "80", "15", "20", "5", "0", 600) + "," +
       CpuRow("1,2,3", "1", "1", "1", "1", "1", 1) + "," +
       CpuRow("1,0", "85", "10", "15", "6", "5", 350) + "," +
       CpuRow("1,1", "75", "21", "25", "7", "4", 250) + "],";
  // Processes becomes the top metric's 120. The queue length of 3 is divided over the two
  // processors found, so each gets 1.5.
  f += R"("Win32_PerfFormattedData_PerfOS_System": [{"Processes": 120, )"
       R"("ProcessorQueueLength": 3}],)";
  // A physical name is a disk number followed by drive letters. "0 D: C: E:" is disk 0. The number
  // "x" does not parse, so that disk is logged and left out. "_Total" produces neither a disk nor
  // a log line.
  f += R"("Win32_PerfFormattedData_PerfDisk_PhysicalDisk": [)" +
       DiskRow("0 D: C: E:", "88", "2", 5, "1", 3, "12", false) + "," +
       DiskRow("x F:", "1", "1", 1, "1", 1, "1", false) + "," +
       DiskRow("_Total", "1", "1", 1, "1", 1, "1", false) + "],";
  // Only C: and D: appear in a physical disk's name list, so they become partitions. D:'s 4294968
  // seconds per read times 1000 is 4294968000, which wraps in 32 bits to 4294968000 − 4294967296 =
  // 704.
  f += R"("Win32_PerfFormattedData_PerfDisk_LogicalDisk": [)" +
       DiskRow("C:", "90", "1", 2, "0", 1, "10", true) + "," +
       DiskRow("D:", "85", "3", 7, "4", 4294968, "15", true) + "," +
       DiskRow("HarddiskVolume1", "1", "1", 1, "1", 1, "1", true) + "," +
       DiskRow("_Total", "1", "1", 1, "1", 1, "1", true) + "],";
  // Space per partition: C: is 107374182400 total, 42949672960 free and 64424509440 used. D: is
  // 500000000000 total, 123456789 free and 499876543211 used.
  f += R"("Win32_LogicalDisk": [)"
       R"({"Name": "C:", "Size": "107374182400", "FreeSpace": "42949672960"},)"
       R"({"Name": "D:", "Size": "500000000000", "FreeSpace": "123456789"}],)";
  // The drive with Index 1 comes first on purpose. Disk 0 must take 512110190592 from the row
  // whose Index is 0, not the 1000 of the first row.
  f += R"("Win32_DiskDrive": [)"
       R"({"Name": "PHYSICALDRIVE1", "Model": "m1", "Index": 1, "Partitions": 1, "Size": "1000"},)"
       R"({"Name": "PHYSICALDRIVE0", "Model": "m0", "Index": 0, "Partitions": 2, )"
       R"("Size": "512110190592"}],)";
  f += R"("Win32_PerfFormattedData_Tcpip_NetworkInterface": [)"
       R"({"OutputQueueLength": 2, "BytesTotalPerSec": "3000", "BytesReceivedPerSec": "1000", )"
       R"("BytesSentPerSec": "2000", "Name": "eth0"},)"
       R"({"OutputQueueLength": 0, "BytesTotalPerSec": "7", "BytesReceivedPerSec": "5", )"
       R"("BytesSentPerSec": "2", "Name": "vpn <home> & co"}],)";
  // Pid 0 appears twice (Idle and _Total). Private bytes above 2^63 − 1 come back wrapped.
  // 9223372036854775808 (2^63) reads as −9223372036854775808, and 9223372036854980704 − 2^64 =
  // −9223372036854570912.
  f += R"("Win32_PerfFormattedData_PerfProc_Process": [)" +
       ProcRow("0", "Idle", 0, "95", "0", 8) + "," +
       ProcRow("4", "System", 3000, "1", "204800", 150) + "," +
       ProcRow("1234", "svchost#1", 420, "2", "10485760", 12) + "," +
       ProcRow("4321", "editor", 77, "0", "9223372036854775808", 5) + "," +
       ProcRow("999", "gone", 1, "0", "4096", 1) + "," +
       ProcRow("0", "_Total", 3498, "98", "9223372036854980704", 176) + "]";
  // The owners section gives pid 0 an owner that must never be asked for. 4321's lookup fails with
  // an error and 999 has no entry, so both answer an empty name. SeDebugPrivilege is refused, and
  // that must not change the answer.
  f += R"(},
  "memoryStatus": {"memoryLoad": 62, "totalPhys": "17179869184", "availPhys": "6442450944"},
  "owners": {"0": "SYSTEM", "4": "SYSTEM", "1234": "svc-user",
             "4321": {"error": "Access is denied."}},
  "privileges": {"SeDebugPrivilege": {"error": "A required privilege is not held by the client."}}
})";
  return f;
}

// Physical memory: 16 GiB, 6 GiB available, so 10 GiB in use. Virtual: the
// class's kilobytes times 1024 (20 GiB, 5 GiB free, 15 GiB in use). Counters
// from the first row only; the swap figures are always 0.
constexpr char kMemoryBody[] = R"({
   "createTimeUTC": "2024-03-05T14:07:09.5Z",
   "createdBy": "/agent/plugin/performance",
   "index": 0,
   "name": "memory",
   "type": "performanceMemory",
   "physicalTotalBytes": 17179869184,
   "physicalInUseBytes": 10737418240,
   "physicalAvailableBytes": 6442450944,
   "virtualTotalBytes": 21474836480,
   "virtualInUseBytes": 16106127360,
   "virtualAvailableBytes": 5368709120,
   "percentCommittedInUseBytes": 37,
   "committedBytes": 4294967296,
   "freeSystemPageTableEntriesBytes": 12,
   "poolNonPagedBytes": 1048576,
   "pagesPerSecondBytes": 5,
   "swapinPerSecondBytes": 0,
   "swapoutPerSecondBytes": 0,
   "pagesOutputPerSec": 2
}
)";

// The top metric from "_Total" with the system row's 120 processes; system
// time is the privileged time. Cores in the reverse of the row order; "1,2,3"
// is neither a processor nor (its core text "2,3" does not parse) a core.
// The queue of 3 spread over two processors: 1.5 each.
constexpr char kProcessorBody[] = R"({
   "createTimeUTC": "2024-03-05T14:07:09.5Z",
   "createdBy": "/agent/plugin/performance",
   "index": 0,
   "name": "processor",
   "type": "performanceProcessors",
   "metric": {
      "numOfProcesses": 120,
      "percentIOTime": 0,
      "percentIdleTime": 70,
      "percentInterruptTime": 1,
      "percentSystemTime": 9,
      "percentUserTime": 20,
      "percentUtil": 30,
      "interruptsPerSec": 1500
   },
   "cpus": [
      {
         "cores": [
            {
               "createTimeUTC": "2024-03-05T14:07:09.5Z",
               "createdBy": "/agent/plugin/performance",
               "index": 1,
               "name": "core1",
               "metric": {
                  "numOfProcesses": 0,
                  "percentIOTime": 0,
                  "percentIdleTime": 71,
                  "percentInterruptTime": 4,
                  "percentSystemTime": 6,
                  "percentUserTime": 19,
                  "percentUtil": 29,
                  "interruptsPerSec": 400
               },
               "type": "performanceProcessorCore"
            },
            {
               "createTimeUTC": "2024-03-05T14:07:09.5Z",
               "createdBy": "/agent/plugin/performance",
               "index": 0,
               "name": "core0",
               "metric": {
                  "numOfProcesses": 0,
                  "percentIOTime": 0,
                  "percentIdleTime": 52,
                  "percentInterruptTime": 3,
                  "percentSystemTime": 17,
                  "percentUserTime": 30,
                  "percentUtil": 48,
                  "interruptsPerSec": 500
               },
               "type": "performanceProcessorCore"
            }
         ],
         "createTimeUTC": "2024-03-05T14:07:09.5Z",
         "createdBy": "/agent/plugin/performance",
         "index": 0,
         "name": "cpu0",
         "numOfCores": 2,
         "metric": {
            "numOfProcesses": 0,
            "percentIOTime": 0,
            "percentIdleTime": 61,
            "percentInterruptTime": 2,
            "percentSystemTime": 13,
            "percentUserTime": 25,
            "percentUtil": 39,
            "interruptsPerSec": 900
         },
         "processorQueueLength": 1.5,
         "type": "performanceProcessor"
      },
      {
         "cores": [
            {
               "createTimeUTC": "2024-03-05T14:07:09.5Z",
               "createdBy": "/agent/plugin/performance",
               "index": 1,
               "name": "core1",
               "metric": {
                  "numOfProcesses": 0,
                  "percentIOTime": 0,
                  "percentIdleTime": 75,
                  "percentInterruptTime": 7,
                  "percentSystemTime": 4,
                  "percentUserTime": 21,
                  "percentUtil": 25,
                  "interruptsPerSec": 250
               },
               "type": "performanceProcessorCore"
            },
            {
               "createTimeUTC": "2024-03-05T14:07:09.5Z",
               "createdBy": "/agent/plugin/performance",
               "index": 0,
               "name": "core0",
               "metric": {
                  "numOfProcesses": 0,
                  "percentIOTime": 0,
                  "percentIdleTime": 85,
                  "percentInterruptTime": 6,
                  "percentSystemTime": 5,
                  "percentUserTime": 10,
                  "percentUtil": 15,
                  "interruptsPerSec": 350
               },
               "type": "performanceProcessorCore"
            }
         ],
         "createTimeUTC": "2024-03-05T14:07:09.5Z",
         "createdBy": "/agent/plugin/performance",
         "index": 1,
         "name": "cpu1",
         "numOfCores": 2,
         "metric": {
            "numOfProcesses": 0,
            "percentIOTime": 0,
            "percentIdleTime": 80,
            "percentInterruptTime": 5,
            "percentSystemTime": 0,
            "percentUserTime": 15,
            "percentUtil": 20,
            "interruptsPerSec": 600
         },
         "processorQueueLength": 1.5,
         "type": "performanceProcessor"
      }
   ]
}
)";

// Disk "0 D: C: E:": partitions in token order (D: index 0, C: index 1), E:
// has no logical row and takes no index; "x F:" is left out. Seconds per
// operation times 1000 in 32 bits: 4294968 × 1000 wraps to 704. Used space
// is total minus free; the disk's size is that of drive index 0, not the
// first drive row.
constexpr char kStorageBody[] = R"({
   "createTimeUTC": "2024-03-05T14:07:09.5Z",
   "createdBy": "/agent/plugin/performance",
   "name": "storage",
   "type": "performanceStorages",
   "storages": [
      {
         "createTimeUTC": "2024-03-05T14:07:09.5Z",
         "createdBy": "/agent/plugin/performance",
         "index": 0,
         "name": "0 D: C: E:",
         "type": "performanceStorage",
         "metric": {
            "idleTime": 88,
            "writeCompleted": 0,
            "writeTimeMs": 0,
            "avgDiskWriteQueueLength": 2,
            "avgDiskSecPerWrite": 5000,
            "readCompleted": 0,
            "readTimeMs": 0,
            "avgDiskReadQueueLength": 1,
            "avgDiskSecPerRead": 3000,
            "freeSpaceBytes": 0,
            "usedSpaceBytes": 0,
            "totalSpaceBytes": 512110190592,
            "diskTimeTotal": 12
         },
         "partitions": [
            {
               "createTimeUTC": "2024-03-05T14:07:09.5Z",
               "createdBy": "/agent/plugin/performance",
               "index": 0,
               "name": "D:",
               "type": "performanceStoragePartition",
               "mounted": false,
               "metric": {
                  "idleTime": 85,
                  "writeCompleted": 0,
                  "writeTimeMs": 0,
                  "avgDiskWriteQueueLength": 3,
                  "avgDiskSecPerWrite": 7000,
                  "readCompleted": 0,
                  "readTimeMs": 0,
                  "avgDiskReadQueueLength": 4,
                  "avgDiskSecPerRead": 704,
                  "freeSpaceBytes": 123456789,
                  "usedSpaceBytes": 499876543211,
                  "totalSpaceBytes": 500000000000,
                  "diskTimeTotal": 15
               }
            },
            {
               "createTimeUTC": "2024-03-05T14:07:09.5Z",
               "createdBy": "/agent/plugin/performance",
               "index": 1,
               "name": "C:",
               "type": "performanceStoragePartition",
               "mounted": false,
               "metric": {
                  "idleTime": 90,
                  "writeCompleted": 0,
                  "writeTimeMs": 0,
                  "avgDiskWriteQueueLength": 1,
                  "avgDiskSecPerWrite": 2000,
                  "readCompleted": 0,
                  "readTimeMs": 0,
                  "avgDiskReadQueueLength": 0,
                  "avgDiskSecPerRead": 1000,
                  "freeSpaceBytes": 42949672960,
                  "usedSpaceBytes": 64424509440,
                  "totalSpaceBytes": 107374182400,
                  "diskTimeTotal": 10
               }
            }
         ]
      }
   ]
}
)";

// Interfaces in row order, the queue length as the transmit queue, the
// receive queue and the byte totals always 0; "<", ">" and "&" escaped.
constexpr char kNetworkBody[] = R"({
   "createTimeUTC": "2024-03-05T14:07:09.5Z",
   "createdBy": "/agent/plugin/performance",
   "index": 0,
   "name": "network",
   "type": "performanceNetwork",
   "interface": [
      {
         "createTimeUTC": "2024-03-05T14:07:09.5Z",
         "createdBy": "/agent/plugin/performance",
         "index": 0,
         "name": "eth0",
         "type": "performanceNetworkInterface",
         "receivedBytes": 0,
         "transmittedBytes": 0,
         "txQueueLength": 2,
         "rxQueueLength": 0,
         "receivedBytesPerSec": 1000,
         "transmittedBytesPerSec": 2000,
         "totalBytesPerSec": 3000
      },
      {
         "createTimeUTC": "2024-03-05T14:07:09.5Z",
         "createdBy": "/agent/plugin/performance",
         "index": 1,
         "name": "vpn \u003chome\u003e \u0026 co",
         "type": "performanceNetworkInterface",
         "receivedBytes": 0,
         "transmittedBytes": 0,
         "txQueueLength": 0,
         "rxQueueLength": 0,
         "receivedBytesPerSec": 5,
         "transmittedBytesPerSec": 2,
         "totalBytesPerSec": 7
      }
   ]
}
)";

// Every row in order, "Idle" and "_Total" included. No owner is looked up for
// identifier 0 (the fixture's owner of 0 is never asked for); a failed lookup
// (4321 denied, 999 unknown) leaves the name empty; a refused privilege
// changes nothing. Private bytes of 2^63 and more read as negative.
constexpr char kProcessBody[] = R"({
   "createTimeUTC": "2024-03-05T14:07:09.5Z",
   "createdBy": "/quillmore/agent/plugin/performance",
   "name": "processes",
   "type": "performanceProcesses",
   "processes": [
      {
         "createTimeUTC": "2024-03-05T14:07:09.5Z",
         "createdBy": "/quillmore/agent/plugin/performance",
         "index": 0,
         "name": "Idle",
         "processID": 0,
         "type": "performanceProcess",
         "percentCPUUsage": 95,
         "handleCount": 0,
         "threadCount": 8,
         "privateBytes": 0,
         "userName": ""
      },
      {
         "createTimeUTC": "2024-03-05T14:07:09.5Z",
         "createdBy": "/quillmore/agent/plugin/performance",
         "index": 1,
         "name": "System",
         "processID": 4,
         "type": "performanceProcess",
         "percentCPUUsage": 1,
         "handleCount": 3000,
         "threadCount": 150,
         "privateBytes": 204800,
         "userName": "SYSTEM"
      },
      {
         "createTimeUTC": "2024-03-05T14:07:09.5Z",
         "createdBy": "/quillmore/agent/plugin/performance",
         "index": 2,
         "name": "svchost#1",
         "processID": 1234,
         "type": "performanceProcess",
         "percentCPUUsage": 2,
         "handleCount": 420,
         "threadCount": 12,
         "privateBytes": 10485760,
         "userName": "svc-user"
      },
      {
         "createTimeUTC": "2024-03-05T14:07:09.5Z",
         "createdBy": "/quillmore/agent/plugin/performance",
         "index": 3,
         "name": "editor",
         "processID": 4321,
         "type": "performanceProcess",
         "percentCPUUsage": 0,
         "handleCount": 77,
         "threadCount": 5,
         "privateBytes": -9223372036854775808,
         "userName": ""
      },
      {
         "createTimeUTC": "2024-03-05T14:07:09.5Z",
         "createdBy": "/quillmore/agent/plugin/performance",
         "index": 4,
         "name": "gone",
         "processID": 999,
         "type": "performanceProcess",
         "percentCPUUsage": 0,
         "handleCount": 1,
         "threadCount": 1,
         "privateBytes": 4096,
         "userName": ""
      },
      {
         "createTimeUTC": "2024-03-05T14:07:09.5Z",
         "createdBy": "/quillmore/agent/plugin/performance",
         "index": 5,
         "name": "_Total",
         "processID": 0,
         "type": "performanceProcess",
         "percentCPUUsage": 98,
         "handleCount": 3498,
         "threadCount": 176,
         "privateBytes": -9223372036854570912,
         "userName": ""
      }
   ]
}
)";

// `body` (one object and a line feed) as the single element of a list that
// is a member of the top object: every line six blanks further in.
std::string Nested(const std::string& body) {
  // Example: kMemoryBody's "{" line becomes six blanks then "{", and its "   \"index\": 0," line
  // gets nine leading blanks.
  std::string out;
  std::istringstream in(body);
  // getline drops each line feed and yields no empty last line for text ending in "\n", so every
  // line is re-terminated exactly once.
  for (std::string line; std::getline(in, line);) out += "      " + line + "\n";
  return out;
}

// The collection: its own header, then each metric route's own object as
// the one element of its list.
std::string CollectionBody() {
  // The collection's own header has no "index" key and uses the longer createdBy path. Its five
  // lists come in a fixed order, each holding one route's body indented by Nested.
  return std::string("{\n") +
         "   \"createTimeUTC\": \"2024-03-05T14:07:09.5Z\",\n"
         "   \"createdBy\": \"/quillmore/agent/plugin/performance\",\n"
         "   \"name\": \"performanceCollection\",\n"
         "   \"type\": \"performanceCollection\",\n"
         "   \"processors\": [\n" + Nested(kProcessorBody) + "   ],\n"
         "   \"memory\": [\n" + Nested(kMemoryBody) + "   ],\n"
         "   \"storages\": [\n" + Nested(kStorageBody) + "   ],\n"
         "   \"network\": [\n" + Nested(kNetworkBody) + "   ],\n"
         "   \"processes\": [\n" + Nested(kProcessBody) + "   ]\n"
         "}\n";
}

// The log's lines without their date, time and source position.
std::vector<std::string> LogMessages(const std::string& log) {
  // Group 1 captures everything after the source position, so each message still starts with its
  // padded level name, such as "WARN   ".
  static const std::regex line("[0-9/]{10} [0-9:]{8} [a-z_]+\\.cpp:[0-9]+: (.*)");
  std::vector<std::string> out;
  std::istringstream in(log);
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    // A line that does not match is kept with a marker rather than dropped, so the exact list
    // comparison fails and shows it.
    out.push_back(std::regex_match(l, m, line) ? m[1].str() : "unexpected line: " + l);
  }
  return out;
}

// The full 200 answer of a metric route: fixed headers in this order with the route's broker
// suffix, a blank line, then the body with no Content-Length.
std::string MetricAnswer(const std::string& suffix, const std::string& body) {
  return "HTTP/1.1 200 OK\r\n"
         "Connection: close\r\n"
         "Content-Type: text/json\r\n"
         "Quillmore-Plugin-Broker-Path: " + suffix + "\r\n"
         "Quillmore-Plugin-Persist-Data: true\r\n"
         "\r\n" + body;
}

TEST_F(PluginTest, EveryRouteAnswerBytesFromTheFixture) {
  // The fixture is built in code and written into the test's own directory, so PERFPLUGIN_FIXTURE
  // can point at it by an absolute path.
  WriteFile(dir_.path() / "machine.json", MachineFixture());
  opts_.env = {{"PERFPLUGIN_CLOCK", kStamp},
               {"PERFPLUGIN_FIXTURE", (dir_.path() / "machine.json").string()}};
  // body is a std::string here, not a literal, because CollectionBody() is assembled at run time.
  struct Case {
    const char* path;
    const char* suffix;
    std::string body;
  };
  const Case cases[] = {
      {"/performance/memory", "/performanceMemory", kMemoryBody},
      {"/performance/processor", "/performanceProcessor", kProcessorBody},
      {"/performance/storage", "/performanceStorage", kStorageBody},
      {"/performance/network", "/performanceNetwork", kNetworkBody},
      {"/performance/process", "/performanceProcess", kProcessBody},
      {"/performance/collection", "/performanceCollection", CollectionBody()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Every route is a separate run of the test build over the same fixture and clock. Only the
    // log file carries over between runs.
    Outcome r = RunPlugin(kPluginTest, Get(c.path), opts_);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, MetricAnswer(c.suffix, c.body));
  }
  // The malformed instance names are logged, in the collectors' order, by the
  // processor and storage routes and again by the collection.
  const std::string core =
      "WARN   Unexpected data while parsing core Name. Expected format is (for ex : 0,0) but "
      "received error  : parsing \"2,3\": invalid syntax";
  // The cpu warning quotes the whole name "1,2,3", while the core warning quotes only the core
  // text "2,3" after the first comma.
  const std::string cpu =
      "WARN   Unexpected data while parsing cpu info. Expected format is (for ex : 0,0) but "
      "received : 1,2,3";
  // The one disk warning comes from "x F:". The physical "_Total" row adds no line.
  const std::string disk =
      "WARN   Unexpected error in parsing disk index: parsing \"x\": invalid syntax";
  // The processor route logs the core and cpu lines and the storage route logs the disk line. The
  // collection repeats all three in the same order. The memory, network and process routes log
  // nothing over this fixture.
  EXPECT_EQ(LogMessages(Log()), (std::vector<std::string>{core, cpu, disk, core, cpu, disk}));
}

// A machine whose classes answer no rows: absent lists are null, the lists
// made up front ([] for interfaces and processes) empty; the memory counters
// are 0 while the status figures stay.
TEST_F(PluginTest, EveryRouteAnswerBytesWithoutRows) {
  // Every class answers no rows except the operating-system class, with 4 KB total and 1 KB free
  // virtual memory. memoryStatus gives 8 total and 8 available physical bytes.
  WriteFile(dir_.path() / "empty.json", R"({"classes": {
    "Win32_PerfFormattedData_PerfOS_Memory": [],
    "Win32_OperatingSystem": [{"TotalVirtualMemorySize": 4, "FreeVirtualMemory": 1}],
    "Win32_PerfFormattedData_Counters_ProcessorInformation": [],
    "Win32_PerfFormattedData_PerfOS_System": [],
    "Win32_PerfFormattedData_PerfDisk_PhysicalDisk": [],
    "Win32_PerfFormattedData_PerfDisk_LogicalDisk": [],
    "Win32_LogicalDisk": [],
    "Win32_DiskDrive": [],
    "Win32_PerfFormattedData_Tcpip_NetworkInterface": [],
    "Win32_PerfFormattedData_PerfProc_Process": []},
  "memoryStatus": {"memoryLoad": 0, "totalPhys": 8, "availPhys": 8}})");
  // A clock without a fractional part is answered exactly as given.
  opts_.env = {{"PERFPLUGIN_CLOCK", "2001-02-03T04:05:06Z"},
               {"PERFPLUGIN_FIXTURE", (dir_.path() / "empty.json").string()}};
  // Every body here is a literal, so const char* suffices. No collection case is included.
  struct Case {
    const char* path;
    const char* suffix;
    const char* body;
  };
  // Worked figures: virtual 4 KB × 1024 = 4096 total, 1 × 1024 = 1024 free and 3072 in use.
  // Physical 8 − 8 = 0 in use. With no memory row every counter is 0. Processors and storages
  // answer null, while interfaces and processes answer [].
  const Case cases[] = {
      {"/performance/memory", "/performanceMemory", R"({
   "createTimeUTC": "2001-02-03T04:05:06Z",
   "createdBy": "/agent/plugin/performance",
   "index": 0,
   "name": "memory",
   "type": "performanceMemory",
   "physicalTotalBytes": 8,
   "physicalInUseBytes": 0,
   "physicalAvailableBytes": 8,
   "virtualTotalBytes": 4096,
   "virtualInUseBytes": 3072,
   "virtualAvailableBytes": 1024,
   "percentCommittedInUseBytes": 0,
   "committedBytes": 0,
   "freeSystemPageTableEntriesBytes": 0,
   "poolNonPagedBytes": 0,
   "pagesPerSecondBytes": 0,
   "swapinPerSecondBytes": 0,
   "swapoutPerSecondBytes": 0,
   "pagesOutputPerSec": 0
}
)"},
      {"/performance/processor", "/performanceProcessor", R"({
   "createTimeUTC": "2001-02-03T04:05:06Z",
   "createdBy": "/agent/plugin/performance",
   "index": 0,
   "name": "processor",
   "type": "performanceProcessors",
   "metric": {
      "numOfProcesses": 0,
      "percentIOTime": 0,
      "percentIdleTime": 0,
      "percentInterruptTime": 0,
      "percentSystemTime": 0,
      "percentUserTime": 0,
      "percentUtil": 0,
      "interruptsPerSec": 0
   },
   "cpus": null
}
)"},
      {"/performance/storage", "/performanceStorage", R"({
   "createTimeUTC": "2001-02-03T04:05:06Z",
   "createdBy": "/agent/plugin/performance",
   "name": "storage",
   "type": "performanceStorages",
   "storages": null
}
)"},
      {"/performance/network", "/performanceNetwork", R"({
   "createTimeUTC": "2001-02-03T04:05:06Z",
   "createdBy": "/agent/plugin/performance",
   "index": 0,
   "name": "network",
   "type": "performanceNetwork",
   "interface": []
}
)"},
      {"/performance/process", "/performanceProcess", R"({
   "createTimeUTC": "2001-02-03T04:05:06Z",
   "createdBy": "/quillmore/agent/plugin/performance",
   "name": "processes",
   "type": "performanceProcesses",
   "processes": []
}
)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Same check as the fixture test: exit status 0 and the exact bytes of the route's 200 answer.
    Outcome r = RunPlugin(kPluginTest, Get(c.path), opts_);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, MetricAnswer(c.suffix, c.body));
  }
  // A plain Log line: the padded level name, then the value with no blank.
  EXPECT_EQ(LogMessages(Log()),
            std::vector<std::string>{"WARN  WMI returns no data for the Memory"});
}

// ---------------------------------------------------------------------------
// Every metric route on the live system: the shape of the answer and the
// consistency of the figures, not their values.

// The live answer of `path`: status 200 with the route's headers, or the
// test fails (a class the backend lacks included).
std::string LiveAnswer(const RunOptions& opts, const std::string& path, const char* suffix) {
  // Runs the production build on the real machine, which has no fixture or clock, so only shapes
  // and consistency can be compared.
  Outcome r = RunPlugin(kPlugin, Get(path), opts);
  EXPECT_EQ(r.exit_code, 0);
  Split s = SplitResponse(r.out);
  EXPECT_EQ(s.head, std::string("HTTP/1.1 200 OK\r\n"
                                "Connection: close\r\n"
                                "Content-Type: text/json\r\n"
                                "Quillmore-Plugin-Broker-Path: ") +
                        suffix + "\r\nQuillmore-Plugin-Persist-Data: true")
      << r.out.substr(0, 2000);
  // Mismatches use EXPECT rather than ASSERT, because gtest's ASSERT macros need a void function.
  // The body is returned even after a failure, and the caller's checks then report what they can.
  return s.body;
}

// /proc/meminfo lines read "Key:   value kB". The key and number are read with >>, and getline
// discards the unit and the line end. The value is in kilobytes, so MemTotal of 16384 gives
// 16777216 bytes. It returns −1 if the key is never found, which no byte count can equal.
std::int64_t MeminfoBytes(const std::string& key) {
  std::ifstream in("/proc/meminfo");
  std::string k;
  std::int64_t v;
  std::string unit;
  // The loop also stops as soon as a line lacks a number after its key, or the file could not be
  // opened.
  while (in >> k >> v) {
    std::getline(in, unit);
    if (k == key + ":") return v * 1024;
  }
  return -1;
}

TEST_F(PluginTest, LiveMemory) {
  std::string body = LiveAnswer(opts_, "/performance/memory", "/performanceMemory");
  performance::PerformanceMemory m;
  ExpectValues(body, &m);
  EXPECT_EQ(m.CreatedBy, performance::kCreatedByAgent);
  // The answer's physical total must equal MemTotal exactly, in bytes.
  EXPECT_EQ(m.PhysicalTotalBytes, MeminfoBytes("MemTotal"));
  EXPECT_GE(m.PhysicalAvailableBytes, 0);
  EXPECT_LE(m.PhysicalAvailableBytes, m.PhysicalTotalBytes);
  // Virtual memory includes physical memory, so its total cannot be smaller.
  EXPECT_GE(m.VirtualTotalBytes, m.PhysicalTotalBytes);
  EXPECT_GE(m.PercentCommittedInUseBytes, 0);
  EXPECT_LE(m.PercentCommittedInUseBytes, 100);
}

TEST_F(PluginTest, LiveProcessors) {
  std::string body = LiveAnswer(opts_, "/performance/processor", "/performanceProcessor");
  performance::PerformanceProcessors p;
  ExpectValues(body, &p);
  // A live machine must report a processor list, not null.
  ASSERT_TRUE(p.CPUs.has_value());
  std::size_t cores = 0;
  for (const auto& cpu : *p.CPUs) {
    // Each processor record carries the top record's timestamp: one clock reading serves the whole
    // answer.
    EXPECT_EQ(cpu.CreateTimeUTC, p.CreateTimeUTC);
    cores += cpu.Cores ? cpu.Cores->size() : 0;
    EXPECT_GE(cpu.Metric.PercentUtil, 0);
    EXPECT_LE(cpu.Metric.PercentUtil, 100);
  }
  // The cores across all processors must add up to the online CPU count, so each logical CPU
  // appears as exactly one core.
  EXPECT_EQ(cores, static_cast<std::size_t>(::sysconf(_SC_NPROCESSORS_ONLN)));
}

TEST_F(PluginTest, LiveStorage) {
  std::string body = LiveAnswer(opts_, "/performance/storage", "/performanceStorage");
  performance::PerformanceStorages s;
  ExpectValues(body, &s);
  // value_or turns a null list into an empty one, so a machine without disks passes with no checks
  // rather than failing.
  for (const auto& disk : s.Storages.value_or(std::vector<performance::PerformanceStorage>{})) {
    for (const auto& part :
         disk.Partitions.value_or(std::vector<performance::PerformanceStoragePartition>{})) {
      SCOPED_TRACE(part.Name);
      struct statvfs st;
      // A partition name that statvfs cannot take is skipped, not failed.
      if (::statvfs(part.Name.c_str(), &st) != 0) continue;
      // Total space is f_blocks × f_frsize. Both are cast to 64 bits before the multiplication, so
      // large disks do not overflow a narrower type.
      EXPECT_EQ(part.Metric.TotalSpaceBytes,
                static_cast<std::int64_t>(st.f_blocks) * static_cast<std::int64_t>(st.f_frsize));
    }
  }
}

TEST_F(PluginTest, LiveNetwork) {
  std::string body = LiveAnswer(opts_, "/performance/network", "/performanceNetwork");
  performance::PerformanceNetwork n;
  ExpectValues(body, &n);
  std::set<std::string> expected;
  // Interface lines read "name: counters…". The two header lines contain no colon, so the check
  // below skips them.
  std::ifstream dev("/proc/net/dev");
  std::string line;
  while (std::getline(dev, line)) {
    std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    // Names are right-aligned with leading blanks in this file, so the blanks are stripped before
    // comparing.
    name.erase(0, name.find_first_not_of(' '));
    // The loopback interface is not answered. Every other listed interface must appear, and
    // nothing else.
    if (name != "lo") expected.insert(name);
  }
  std::set<std::string> got;
  for (const auto& i : n.Interface.value_or(std::vector<performance::PerformanceNetworkInterface>{}))
    got.insert(i.Name);
  EXPECT_EQ(got, expected);
}

// Processes that pause until killed, by their ids.
class Sleepers {
 public:
  // `name`: the command name each takes (at most 15 bytes), or "" to keep
  // this program's.
  Sleepers(int n, const std::string& name) {
    // Each child sets its command name, if one is given, then pauses forever; only the
    // destructor's SIGKILL ends it. A failed fork is simply not recorded, so pids can be shorter
    // than n. Callers assert the size.
    for (int i = 0; i < n; ++i) {
      pid_t p = ::fork();
      if (p == 0) {
        // Runs only in the child. The kernel keeps at most 15 bytes of the name.
        if (!name.empty()) ::prctl(PR_SET_NAME, name.c_str(), 0, 0, 0);
        for (;;) ::pause();
      }
      // Only the parent records a child's pid.
      if (p > 0) pids.push_back(p);
    }
    // Each has taken its name once /proc shows it.
    for (pid_t p : pids) {
      // Polls /proc/<pid>/comm up to 1000 times at 1 ms, about a second in all, until it shows the
      // name plus a line feed. With no name there is nothing to wait for. If the name never shows,
      // construction finishes anyway.
      for (int tries = 0; tries < 1000 && !name.empty(); ++tries) {
        if (ReadFile("/proc/" + std::to_string(p) + "/comm") == name + "\n") break;
        ::usleep(1000);
      }
    }
  }
  // Kills every child first, then reaps them all, so no child is left running or as a zombie after
  // the test.
  ~Sleepers() {
    for (pid_t p : pids) ::kill(p, SIGKILL);
    for (pid_t p : pids) ::waitpid(p, nullptr, 0);
  }
  std::vector<pid_t> pids;
};

TEST_F(PluginTest, LiveProcesses) {
  // A name that is not UTF-8: answered with U+FFFD for each bad byte.
  Sleepers odd(1, "e2e\xff\xfe-name");
  // The fork must have worked, or odd.pids[0] below would not exist.
  ASSERT_EQ(odd.pids.size(), 1u);
  std::string body = LiveAnswer(opts_, "/performance/process", "/performanceProcess");
  performance::PerformanceProcesses p;
  ExpectValues(body, &p);
  ASSERT_TRUE(p.Processes.has_value());
  EXPECT_GE(p.Processes->size(), 4u);  // "Idle", "_Total", this test and its child
  bool found_self = false;
  bool found_odd = false;
  for (const auto& proc : *p.Processes) {
    EXPECT_EQ(proc.CreateTimeUTC, p.CreateTimeUTC);
    // The test process itself is listed, and its owner must be the account name of this user id.
    if (static_cast<pid_t>(proc.ProcessID) == ::getpid()) {
      found_self = true;
      struct passwd* pw = ::getpwuid(::getuid());
      // A user id without an account has no name to compare, so the owner check is skipped.
      if (pw != nullptr) {
        EXPECT_EQ(proc.UserName, pw->pw_name);
      }
    }
    if (static_cast<pid_t>(proc.ProcessID) == odd.pids[0]) {
      found_odd = true;
      // Bytes 0xff and 0xfe are each replaced by U+FFFD, encoded as EF BF BD, and the valid bytes
      // around them are kept.
      EXPECT_EQ(proc.Name, "e2e\xef\xbf\xbd\xef\xbf\xbd-name");
    }
  }
  EXPECT_TRUE(found_self);
  EXPECT_TRUE(found_odd);
}

// A process whose real user id has no account: the owner lookup must fail
// quietly (empty name), never take the run down. The lookup falls through
// to every name service the machine configures, so this is the case that
// reaches beyond the local account file.
TEST_F(PluginTest, LiveProcessesWithAnOwnerWithoutAccount) {
  // A process can only change to another user id when it runs as root.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a process under a foreign user id";
  // The search starts at 54321 and the next line moves up to the first id that getpwuid finds no
  // account for, so the child's owner can never be resolved.
  uid_t uid = 54321;
  while (::getpwuid(uid) != nullptr) ++uid;
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child changes its real user id and pauses until killed. If setuid fails it exits at
    // once.
    if (::setuid(uid) == 0) ::pause();
    ::_exit(1);
  }
  ::usleep(200'000);
  // The 200 ms sleep before this run gives the child time to change its user id before the
  // executable lists processes.
  Outcome r = RunPlugin(kPlugin, Get("/performance/process"), opts_);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(r.exit_code, 0);
  ASSERT_THAT(r.out, StartsWith("HTTP/1.1 200 OK\r\n"));
  performance::PerformanceProcesses p;
  ExpectValues(SplitResponse(r.out).body, &p);
  ASSERT_TRUE(p.Processes.has_value());
  bool found = false;
  for (const auto& proc : *p.Processes) {
    if (static_cast<pid_t>(proc.ProcessID) != child) continue;
    found = true;
    // The unresolvable owner gives an empty name, while the answer as a whole stays 200.
    EXPECT_EQ(proc.UserName, "");
  }
  EXPECT_TRUE(found);
}

TEST_F(PluginTest, LiveCollection) {
  std::string body = LiveAnswer(opts_, "/performance/collection", "/performanceCollection");
  performance::PerformanceCollection c;
  ExpectValues(body, &c);
  // The collection uses the longer createdBy path, unlike the single memory route.
  EXPECT_EQ(c.CreatedBy, performance::kCreatedByQuillmoreAgent);
}


// With a low open-file limit every route answers its full figures or fails
// (500, or the start-up failure when not even the log opens), never a 200
// with rows missing: a source that cannot be opened is a failure, not an
// empty list or a zero.
TEST_F(PluginTest, LowDescriptorLimitAnswersFullFiguresOrFails) {
#ifdef __SANITIZE_ADDRESS__
  // The sanitizer runtime opens descriptors of its own, so at low limits the run would fail before
  // the executable's code ran.
  GTEST_SKIP() << "the sanitizers' own runtime needs descriptors: it fails first";
#endif
  // prlimit runs a command with a given resource limit. Here it sets the open-file limit of the
  // executable.
  const std::string prlimit = "/usr/bin/prlimit";
  if (::access(prlimit.c_str(), X_OK) != 0) GTEST_SKIP() << "needs " << prlimit;
  // 200 children keep this program's name. They lengthen the process list that the process route
  // must read under the limit, and each must appear in the answer.
  Sleepers children(200, "");
  ASSERT_EQ(children.pids.size(), 200u);
  // Reads the expected interfaces once, at the test's own limit. The first two header lines are
  // skipped by count and by the colon check.
  std::set<std::string> interfaces;
  {
    std::ifstream dev("/proc/net/dev");
    std::string line;
    for (int n = 0; std::getline(dev, line); ++n) {
      std::size_t colon = line.find(':');
      if (n < 2 || colon == std::string::npos) continue;
      std::string name = line.substr(0, colon);
      name.erase(0, name.find_first_not_of(' '));
      if (name != "lo") interfaces.insert(name);
    }
  }
  const auto cpus = static_cast<std::size_t>(::sysconf(_SC_NPROCESSORS_ONLN));
  struct passwd* pw = ::getpwuid(::getuid());
  // If this user has no account name, the owner checks on the children are skipped.
  const std::string me = pw != nullptr ? pw->pw_name : "";

  // The check lambdas compare a route's answer with the live figures. Each is used both for the
  // single route and for the same part of the collection.
  auto check_processors = [&](const performance::PerformanceProcessors& p) {
    std::size_t cores = 0;
    for (const auto& cpu : p.CPUs.value_or(std::vector<performance::PerformanceProcessor>{}))
      cores += cpu.Cores ? cpu.Cores->size() : 0;
    EXPECT_EQ(cores, cpus);
  };
  auto check_memory = [&](const performance::PerformanceMemory& m) {
    EXPECT_EQ(m.PhysicalTotalBytes, MeminfoBytes("MemTotal"));
  };
  auto check_network = [&](const performance::PerformanceNetwork& n) {
    std::set<std::string> got;
    for (const auto& i : n.Interface.value_or(std::vector<performance::PerformanceNetworkInterface>{}))
      got.insert(i.Name);
    EXPECT_EQ(got, interfaces);
  };
  auto check_processes = [&](const performance::PerformanceProcesses& p) {
    // Each child's pid is erased when first seen. erase returns 1 only for a pid still in the set,
    // so any pid left over is a child missing from a 200 answer.
    std::set<pid_t> mine(children.pids.begin(), children.pids.end());
    for (const auto& proc : p.Processes.value_or(std::vector<performance::PerformanceProcess>{})) {
      // Only rows for this test's own children are checked, and their owner must be this user.
      if (mine.erase(static_cast<pid_t>(proc.ProcessID)) == 1 && !me.empty()) {
        EXPECT_EQ(proc.UserName, me);
      }
    }
    EXPECT_TRUE(mine.empty()) << mine.size() << " of 200 processes missing";
  };
  // The storage answer at an ordinary limit, to compare with.
  performance::PerformanceStorages storage;
  // The storage answer at the normal limit is the reference for names, since disk and partition
  // names have no independent source here.
  ExpectValues(LiveAnswer(opts_, "/performance/storage", "/performanceStorage"), &storage);
  auto storage_names = [](const performance::PerformanceStorages& s) {
    std::vector<std::string> names;
    for (const auto& d : s.Storages.value_or(std::vector<performance::PerformanceStorage>{})) {
      names.push_back(d.Name);
      for (const auto& p : d.Partitions.value_or(std::vector<performance::PerformanceStoragePartition>{}))
        names.push_back(p.Name);
    }
    return names;
  };

  const char* routes[] = {"/performance/memory",  "/performance/processor",
                          "/performance/storage", "/performance/network",
                          "/performance/process", "/performance/collection"};
  // Counts the limits at which the process route did not answer 200. The test requires at least
  // one, showing the low limits really reach the process reader's failure.
  int process_failures = 0;
  // At 3 only standard input, output and error fit. At 64 every route must succeed, so lower
  // limits test the failure paths and the top one tests success.
  for (int limit : {3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 16, 24, 64}) {
    // Each thread writes only its own slot of outs, so no lock is needed. The threads are joined
    // before any slot is read.
    std::vector<Outcome> outs(std::size(routes));
    std::vector<std::thread> runs;
    for (std::size_t i = 0; i < std::size(routes); ++i) {
      // Captures by reference, but i by value, so each thread keeps its own route index. Each
      // thread copies opts_ before changing the arguments.
      runs.emplace_back([&, i] {
        RunOptions o = opts_;
        // prlimit's arguments: the soft and hard limits, both set to the same value, then "--" and
        // the executable to run under them.
        o.args = {"--nofile=" + std::to_string(limit) + ":" + std::to_string(limit), "--", kPlugin};
        outs[i] = RunPlugin(prlimit, Get(routes[i]), o);
      });
    }
    // All six runs of this limit must finish before their outcomes are checked.
    for (std::thread& t : runs) t.join();
    for (std::size_t i = 0; i < std::size(routes); ++i) {
      const std::string route = routes[i];
      SCOPED_TRACE(route + " with at most " + std::to_string(limit) + " descriptors");
      const Outcome& r = outs[i];
      EXPECT_EQ(r.exit_code, 0);
      // A non-200 answer is accepted below 64, since failing is allowed there. What is never
      // allowed is a 200 with rows missing, which the checks below catch.
      if (!r.out.starts_with("HTTP/1.1 200 OK\r\n")) {
        if (route == "/performance/process") ++process_failures;
        // At 64 every route must answer 200. The first 2000 bytes of a failure are shown.
        if (limit == 64) ADD_FAILURE() << r.out.substr(0, 2000);
        continue;
      }
      const std::string body = SplitResponse(r.out).body;
      if (route == "/performance/memory") {
        performance::PerformanceMemory m;
        ExpectValues(body, &m);
        check_memory(m);
      } else if (route == "/performance/processor") {
        performance::PerformanceProcessors p;
        ExpectValues(body, &p);
        check_processors(p);
      } else if (route == "/performance/storage") {
        performance::PerformanceStorages st;
        ExpectValues(body, &st);
        EXPECT_EQ(storage_names(st), storage_names(storage));
      } else if (route == "/performance/network") {
        performance::PerformanceNetwork n;
        ExpectValues(body, &n);
        check_network(n);
      } else if (route == "/performance/process") {
        performance::PerformanceProcesses p;
        ExpectValues(body, &p);
        check_processes(p);
      } else {
        performance::PerformanceCollection c;
        ExpectValues(body, &c);
        // All five lists must be present. Each check then reads the first element, which is the
        // only one the collection puts in each list.
        ASSERT_TRUE(c.Processors && c.Memory && c.Storages && c.Network && c.Processes);
        check_processors(c.Processors->at(0));
        check_memory(c.Memory->at(0));
        EXPECT_EQ(storage_names(c.Storages->at(0)), storage_names(storage));
        check_network(c.Network->at(0));
        check_processes(c.Processes->at(0));
      }
    }
  }
  // Some limit lets the program start but not read the processes.
  EXPECT_GT(process_failures, 0);
}

}  // namespace
}  // namespace perfplugin::e2e
