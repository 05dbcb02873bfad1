// The fixture of the environment helpers' tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "pluginlib/env/env.h"
#include "tests/support/support.h"

namespace perfplugin::env::testing {

namespace fs = std::filesystem;
using Lists = std::vector<std::vector<std::string>>;

inline std::string ReadAllOf(stream::Reader& r) {
  std::string out;
  EXPECT_EQ(stream::ReadAll(r, out), nullptr);
  return out;
}

inline std::string RealPath(const std::string& p) { return fs::canonical(p).string(); }

// A fresh temporary directory (its real path in base_), removed afterwards,
// the working directory restored, and the Env under test.
class EnvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string dir = testsupport::MakeTempDir("envtest");
    ASSERT_FALSE(dir.empty());
    base_ = RealPath(dir);
    old_cwd_ = fs::current_path();
  }
  void TearDown() override {
    fs::current_path(old_cwd_);
    fs::remove_all(base_);
  }

  void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }

  // base_/12/items holds two files and one directory; base_/7 is missing.
  void MakeItems() {
    fs::create_directories(base_ + "/12/items/sub");
    WriteFile(base_ + "/12/items/a", "a");
    WriteFile(base_ + "/12/items/b", "b");
  }

  std::string base_;
  fs::path old_cwd_;
  std::unique_ptr<Env> env_ = FactoryEnvImpl().GetEnv();
};

}  // namespace perfplugin::env::testing
