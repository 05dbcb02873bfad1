/*
 * Runs Windows-only tests of the Env: commands started through the probe program named by
 * COMMAND_PROBE, error texts for a missing program and a missing file, and the directory ExeDirOf
 * and ExeDir derive from a program path. The expected error texts come from stream::SystemError
 * for the platform's error code, so they follow the system's own wording. A missing program or
 * file is expected to give a plain error, not a coded one.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pluginlib/env/env.h"
#include "pluginlib/env/env_internal.h"
#include "pluginlib/env/env_test_util.h"
#include "pluginlib/exception/exception.h"
#include "pluginlib/stream/handle_stream_windows.h"

namespace perfplugin::env {
namespace {

namespace fs = std::filesystem;
using testing::EnvTest;
using testing::ReadAllOf;

// Builds the exact text the platform gives for `code`, prefixed by `what`, so tests compare whole
// messages.
std::string SystemText(const std::string& what, DWORD code) {
  return stream::SystemError(what, code)->Error();
}

TEST_F(EnvTest, CommandReader) {
  const std::string probe = COMMAND_PROBE;
  // The probe prints each argument in brackets and then stdin=0. Arguments with spaces, quotes,
  // trailing backslashes, an empty argument and UTF-8 bytes must arrive unchanged. A nonzero exit
  // keeps the output and reports "exit status 3".
  testing::ExpectCommands(*env_, {
      {"arguments passed unchanged, nothing on standard input, no standard error",
       probe,
       {"a b", "", "\"q\"", "tail\\", "\\\"x", "C:\\dir\\", "*", "\xC3\xBC\xE2\x82\xAC"},
       "[a b][][\"q\"][tail\\][\\\"x][C:\\dir\\][*][\xC3\xBC\xE2\x82\xAC]stdin=0",
       ""},
      {"output kept when the exit status is 3", probe, {"exit=3", "x"}, "[exit=3][x]stdin=0",
       "exit status 3"},
      {"output larger than a pipe holds", probe, {"big=300000"},
       std::string(300000, 'x') + "[big=300000]stdin=0", ""},
      {"program not found", "perfplugin-no-such-program", {"x"}, "",
       SystemText("exec perfplugin-no-such-program", ERROR_FILE_NOT_FOUND)},
  });
}

// Opening a missing file fails with the system's file-not-found text for "open <path>", and the
// error is plain rather than coded.
TEST_F(EnvTest, FileReaderOfMissingFile) {
  Result<std::unique_ptr<stream::ReadCloser>> missing = env_->GetFileReader(base_ + "/none");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error()->Error(), SystemText("open " + base_ + "/none", ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(exception::AsException(missing.error()), nullptr);
}

TEST_F(EnvTest, ExeDirOfProgramPaths) {
  MakeItems();
  const fs::path items = fs::path(base_) / "12" / "items";
  // Relative program paths are resolved against this working directory; TearDown restores the old
  // one.
  fs::current_path(items);
  const std::string cwd = items.string();
  struct Case {
    const char* name;
    std::string program;
    std::string want;
  };
  // Paths are resolved as text, so missing directories are fine. In "..\\..\\x\\.\\y", the two
  // ".." go from base_\12\items up to base_, and "." is dropped, giving base_\x\y. At a drive's
  // root, the separator of "C:\" is kept.
  const Case cases[] = {
      {"bare name: the working directory", "prog.exe", cwd},
      {"relative path", "bin\\prog.exe", cwd + "\\bin"},
      {"relative path with slashes", "./bin/prog.exe", cwd + "\\bin"},
      {"parent elements", "..\\..\\x\\.\\y\\prog.exe", (fs::path(base_) / "x" / "y").string()},
      {"absolute path", "C:\\Program Files\\Agent\\prog.exe", "C:\\Program Files\\Agent"},
      {"absolute path with slashes and dots", "C:/a/./b/../c/prog.exe", "C:\\a\\c"},
      {"program at a drive's root", "C:\\prog.exe", "C:\\"},
      {"non-ASCII directory", "C:\\Daten\\\xC3\xBC\\prog.exe", "C:\\Daten\\\xC3\xBC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::string> got = ExeDirOf(c.program);
    ASSERT_TRUE(got.ok()) << got.error()->Error();
    EXPECT_EQ(*got, c.want);
  }
}

// The probe's one line, without its line end (its output is text).
std::string ProbeLine(const std::string& exe, const testsupport::RunOptions& o) {
  std::string out = testsupport::RunProgram(exe, "", o).out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Starts the probe three ways. A bare argv0 in base_ gives base_. A full path gives the probe's
// own directory. An empty argv0 falls back to the program file's directory.
TEST_F(EnvTest, ExeDirOfStartedProgram) {
  const fs::path probe = EXE_DIR_PROBE;
  const std::string probe_dir = fs::canonical(probe.parent_path()).string();
  testsupport::RunOptions bare;
  bare.cwd = base_;
  bare.argv0 = "env_exe_dir_probe.exe";
  EXPECT_EQ(ProbeLine(probe.string(), bare), base_)
      << "a bare program name gives the working directory";
  testsupport::RunOptions full;
  full.argv0 = probe.string();
  EXPECT_EQ(ProbeLine(probe.string(), full), probe_dir);
  testsupport::RunOptions none;
  none.argv0 = "";
  EXPECT_EQ(ProbeLine(probe.string(), none), probe_dir)
      << "no first word: the program file's directory";
}

}  // namespace
}  // namespace perfplugin::env
