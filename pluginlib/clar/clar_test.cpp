/*
 * Tests serviceInit and its factory. It checks the empty paths of a new object, the outcome of
 * start-up argument lists at positions 1 and 2, equal, zero and out-of-range positions, and that a
 * second SetupOsArgs starts over. It also checks that the factory hands every caller one shared
 * object. Each table case builds a fresh object, so no paths carry over between cases.
 */
#include "pluginlib/clar/clar.h"

#include <gtest/gtest.h>

namespace perfplugin::clar {
namespace {

constexpr char kCfg[] = "performance_agent_plugin_cfg.json";
constexpr char kLog[] = "performance_agent_plugin.log";

TEST(ServiceInitTest, EmptyBeforeSetup) {
  serviceInit s;
  EXPECT_EQ(s.GetConfigPath(), "");
  EXPECT_EQ(s.GetLogFilePath(), "");
}

TEST(ServiceInitTest, OutcomesOfStartUpArguments) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string config;
    std::string log;
  } cases[] = {
      {"none", {"plugin"}, kCfg, kLog},
      {"one", {"plugin", "c.json"}, "c.json", kLog},
      {"two", {"plugin", "c.json", "p.log"}, "c.json", "p.log"},
      {"first empty", {"plugin", "", "p.log"}, kCfg, "p.log"},
      {"second empty", {"plugin", "c.json", ""}, "c.json", kLog},
      {"three", {"plugin", "c.json", "p.log", "x"}, "c.json", "p.log"},
      {"kept as written", {"plugin", " ../a b.json", "C:\\x.log"}, " ../a b.json", "C:\\x.log"},
      {"no program path", {}, kCfg, kLog},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serviceInit s;
    // In the "no program path" case the list is empty, so positions 1 and 2 both fall outside it
    // and both defaults stay.
    s.SetupOsArgs(kCfg, kLog, c.args, 1, 2);
    EXPECT_EQ(s.GetConfigPath(), c.config);
    EXPECT_EQ(s.GetLogFilePath(), c.log);
  }
}

TEST(ServiceInitTest, Positions) {
  const std::vector<std::string> args = {"plugin", "a", "b"};
  struct Case {
    const char* name;
    std::int32_t config_index, log_index;
    std::string config, log;
  } cases[] = {
      {"equal positions", 1, 1, "a", "a"},
      {"position equal to length", 3, 3, "dc", "dl"},
      {"negative positions", -1, -2147483647 - 1, "dc", "dl"},
      {"position zero", 0, 2, "plugin", "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serviceInit s;
    // Position 3 equals the list's length and is out of range. Negative positions, down to the
    // int32 minimum, name no element. Position 0 picks the program's own path.
    s.SetupOsArgs("dc", "dl", args, c.config_index, c.log_index);
    EXPECT_EQ(s.GetConfigPath(), c.config);
    EXPECT_EQ(s.GetLogFilePath(), c.log);
  }
}

TEST(ServiceInitTest, SecondSetupStartsFromItsOwnDefaults) {
  serviceInit s;
  s.SetupOsArgs("c1", "l1", {"plugin", "x", "y"}, 1, 2);
  // The second call gets only the program's path, so it ends with its own defaults; nothing of "x"
  // or "y" from the first call remains.
  s.SetupOsArgs("c2", "l2", {"plugin"}, 1, 2);
  EXPECT_EQ(s.GetConfigPath(), "c2");
  EXPECT_EQ(s.GetLogFilePath(), "l2");
}

TEST(ServiceInitFactoryTest, OneObjectPerProcess) {
  std::shared_ptr<ServiceInit> a = ServiceInitFactoryImpl().GetServiceInit();
  std::shared_ptr<ServiceInit> b = ServiceInitFactoryImpl().GetServiceInit();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  // The factory's object lives for the whole process, so this setup stays visible to any later
  // test in the same run.
  a->SetupOsArgs(kCfg, kLog, {"plugin", "shared.json"}, 1, 2);
  EXPECT_EQ(b->GetConfigPath(), "shared.json");
  EXPECT_EQ(b->GetLogFilePath(), kLog);
}

}  // namespace
}  // namespace perfplugin::clar
