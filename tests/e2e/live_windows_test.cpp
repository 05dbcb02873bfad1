// The Windows executable on its own platform's figures (the Windows backend,
// installed by default), run once per request as the agent runs it. Under
// Wine the performance-counter classes have no rows and the storage query's
// condition cannot be evaluated, which decides what each route answers here.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/windows/host_test_util.h"
#include "resourceModel/performance/performance.h"
#include "tests/e2e/run_util.h"

namespace perfplugin::e2e {
namespace {

const std::string kPlugin = PERFPLUGIN_BINARY;

// The two routes without a default path that these tests ask for.
constexpr char kConfig[] = R"({
   "pluginPath": {
      "performanceCollection": "/performance/collection"
   }
}
)";

// The error of the storage query under Wine: ExecQuery raises an exception
// without description for "where MediaType = 12", and the message table has
// no text for DISP_E_EXCEPTION.
constexpr char kStorageQueryError[] =
    "error -2147352567 (FormatMessage failed with: Message 0x%1 not found in file %2.)\n";

class LiveWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    WriteFile(dir_.path() / "performance_agent_plugin_cfg.json", kConfig);
    opts_.cwd = dir_.path();
  }

  Outcome Get(const std::string& path) {
    return RunPlugin(kPlugin, "GET " + path + " HTTP/1.1\r\n\r\n", opts_);
  }

  TempDir dir_;
  RunOptions opts_;
};

std::string Ok(const std::string& broker) {
  return "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/json\r\n"
         "Quillmore-Plugin-Broker-Path: " +
         broker + "\r\nQuillmore-Plugin-Persist-Data: true";
}

std::string Failed(const std::string& code) {
  return "HTTP/1.1 500 Internal Server Error\r\nConnection: close\r\nContent-Type: text/plain\r\n"
         "Quillmore-Plugin-Error-Code: " +
         code;
}

TEST_F(LiveWindowsTest, MemoryRouteGivesTheHostsMemory) {
  Outcome r = Get("/performance/memory");
  EXPECT_EQ(r.exit_code, 0);
  Split s = SplitResponse(r.out);
  EXPECT_EQ(s.head, Ok("/performanceMemory"));
  performance::PerformanceMemory m;
  ExpectValues(s.body, &m);
  EXPECT_EQ(m.Name, "memory");
  EXPECT_GT(m.PhysicalAvailableBytes, 0);
  EXPECT_LE(m.PhysicalAvailableBytes, m.PhysicalTotalBytes);
  EXPECT_EQ(m.PhysicalInUseBytes, m.PhysicalTotalBytes - m.PhysicalAvailableBytes);
  // Win32_OperatingSystem gives kilobytes.
  EXPECT_GT(m.VirtualTotalBytes, 0);
  EXPECT_EQ(m.VirtualTotalBytes % 1024, 0);

  std::optional<std::uint64_t> host = platform::windows::HostMemTotal();
  if (!host) GTEST_SKIP() << "the host's /proc/meminfo is not reachable";
  const auto total = static_cast<std::uint64_t>(m.PhysicalTotalBytes);
  EXPECT_LE(total, *host);
  EXPECT_GE(total + platform::windows::kWineMemoryShortfall, *host);
}

TEST_F(LiveWindowsTest, EveryRouteAnswersAWholeResponse) {
  struct Case {
    const char* path;
    std::string head;
    std::function<void(const std::string& body)> check;
  };
  const Case cases[] = {
      {"/performance/process", Ok("/performanceProcess"),
       [](const std::string& body) {
         performance::PerformanceProcesses p;
         ExpectValues(body, &p);
         EXPECT_EQ(p.Name, "processes");
       }},
      {"/performance/processor", Ok("/performanceProcessor"),
       [](const std::string& body) {
         performance::PerformanceProcessors p;
         ExpectValues(body, &p);
       }},
      {"/performance/network", Ok("/performanceNetwork"),
       [](const std::string& body) {
         performance::PerformanceNetwork n;
         ExpectValues(body, &n);
       }},
      {"/performance/storage", Failed("ErrPluginMsgListener"),
       [](const std::string& body) {
         EXPECT_EQ(body.rfind("ErrPluginMsgListener\n", 0), 0u) << body;
         EXPECT_NE(body.find("\nErrStorage\n"), std::string::npos) << body;
         EXPECT_NE(body.find(kStorageQueryError), std::string::npos) << body;
       }},
      // The collection passes the storage service's error on unwrapped.
      {"/performance/collection", Failed("ErrPluginService"),
       [](const std::string& body) {
         EXPECT_EQ(body.rfind("ErrPluginService\n", 0), 0u) << body;
         EXPECT_NE(body.find("\nErrStorage\n"), std::string::npos) << body;
         EXPECT_NE(body.find(kStorageQueryError), std::string::npos) << body;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Outcome r = Get(c.path);
    EXPECT_EQ(r.exit_code, 0);
    Split s = SplitResponse(r.out);
    EXPECT_EQ(s.head, c.head);
    c.check(s.body);
  }
}

}  // namespace
}  // namespace perfplugin::e2e
