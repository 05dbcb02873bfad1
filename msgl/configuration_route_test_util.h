// The fixture of the configuration route's tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "msgl/msgl_test_util.h"
#include "msgl/process_performance.h"
#include "pluginlib/exception/exception.h"
#include "services/resolve_conf.h"

namespace perfplugin::msgl::testing {

inline constexpr char kSuccess[] = R"({"result":"success"})";

class ConfigurationRouteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    services::TEST_ResetConfigCache();
    ResetLogger();
    cfg_ = dir_.Join("cfg.json");
  }
  void TearDown() override { services::TEST_ResetConfigCache(); }

  // The configuration route's answer to `body` over the file at cfg_.
  model::ProcessPerformance::Answer Update(const std::string& body) {
    return Update(MakeRequest(body));
  }
  model::ProcessPerformance::Answer Update(std::shared_ptr<protocol::Request> req) {
    auto p = FakeProvider::Make(cfg_, TestLogPath());
    auto config = std::make_shared<model::PerfPluginConfig>();
    return ProcessPerformanceFactoryImpl().GetProcessPerformance(p, config)->ProcessConfiguration(
        std::move(req));
  }

  // The lock file is a directory, so it cannot be opened: the service's
  // error around `inner`, the file untouched.
  void ExpectLockFailure(const std::string& inner) {
    WriteFile(cfg_, "{}");
    std::filesystem::create_directory(cfg_ + ".lock");
    auto answer = Update(R"({"a":1})");
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(CodeOf(answer.error()), "ErrPluginMsgListener");
    auto service_error =
        exception::AsException(exception::AsException(answer.error())->GetInnerError());
    ASSERT_NE(service_error, nullptr);
    EXPECT_EQ(service_error->GetErrorCode(), "ErrPluginService");
    EXPECT_EQ(service_error->GetInnerError()->Error(), inner);
    EXPECT_EQ(ReadFile(cfg_), "{}");
  }

  TempDir dir_;
  std::string cfg_;
};

}  // namespace perfplugin::msgl::testing
