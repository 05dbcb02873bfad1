// Helpers shared by the logging tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pluginlib/logging/clock.h"
#include "tests/support/support.h"

namespace perfplugin::logging::testing {

// A fresh directory under $TEST_TMPDIR (or /tmp), removed with its content.
class TempDir {
 public:
  TempDir() : path_(testsupport::MakeTempDir("logging_test")) {
    EXPECT_FALSE(path_.empty()) << "no scratch directory";
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }

  const std::string& path() const { return path_; }
  std::string Join(const std::string& name) const { return path_ + "/" + name; }

  // The names of the directory's entries, sorted.
  std::vector<std::string> List() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(path_))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::string path_;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// The reasons the system gives for failures the tests cause, in this
// platform's words (one source per platform).
std::string ReasonOpenDirectory();       // a directory opened as a file
std::string ReasonRemoveNonEmptyDir();   // a directory holding a file removed

// What Init gives for a log path whose parent lies beyond a file
// ("<dir>/afile/sub/plugin.log", afile a file): Linux reads the parent's
// status and refuses it; Windows finds no such path, and the open says so.
struct ExpectedFailure {
  std::string code;
  std::string inner;
};
ExpectedFailure PathThroughAFile(const TempDir& dir);

// A clock standing still at times the test sets; installed while it lives.
class FixedClock final : public Clock {
 public:
  FixedClock() : previous_(TEST_SetClock(this)) {}
  FixedClock(const FixedClock&) = delete;
  FixedClock& operator=(const FixedClock&) = delete;
  ~FixedClock() override { TEST_SetClock(previous_); }

  CivilTime UtcNow() const override { return utc; }
  CivilTime LocalNow() const override { return local; }

  CivilTime utc{2024, 3, 5, 14, 7, 9};
  CivilTime local{2024, 3, 5, 15, 7, 9};

 private:
  const Clock* previous_;
};

}  // namespace perfplugin::logging::testing
