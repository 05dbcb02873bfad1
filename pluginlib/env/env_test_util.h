// The fixture of the environment helpers' tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "pluginlib/env/env.h"
#include "pluginlib/exception/exception.h"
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

// One run of GetCommandReader and what it must give.
struct CommandCase {
  const char* name;
  std::string command;
  std::vector<std::string> args;
  std::string want_output;
  std::string want_error;  // empty: none
};

inline void ExpectCommands(const Env& env, const std::vector<CommandCase>& cases) {
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(c.name);
    ReaderWithError r = env.GetCommandReader(c.command, c.args);
    ASSERT_NE(r.reader, nullptr);
    EXPECT_EQ(ReadAllOf(*r.reader), c.want_output);
    if (c.want_error.empty()) {
      EXPECT_EQ(r.err, nullptr) << r.err->Error();
    } else {
      ASSERT_NE(r.err, nullptr);
      EXPECT_EQ(r.err->Error(), c.want_error);
      EXPECT_EQ(exception::AsException(r.err), nullptr) << "the platform's error, not coded";
    }
    EXPECT_EQ(r.reader->Close(), nullptr);
  }
}

}  // namespace perfplugin::env::testing
