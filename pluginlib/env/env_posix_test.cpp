/*
 * Linux tests of Env and its internal pieces. They cover command runs through ExpectCommands,
 * ExecuteBash trimming and failures, the error for a missing file, ExeDirOf for many program paths
 * and with a deleted working directory, and GetExeDir as seen by a probe program started with
 * chosen first words. They use the EnvTest fixture's base_ directory and env_ instance.
 */
#include "pluginlib/env/env.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pluginlib/env/env_internal.h"
#include "pluginlib/env/env_test_util.h"
#include "pluginlib/exception/exception.h"

namespace perfplugin::env {
namespace {

namespace fs = std::filesystem;
using testing::EnvTest;
using testing::ReadAllOf;
using testing::RealPath;

TEST_F(EnvTest, CommandReader) {
  const std::string not_executable = base_ + "/data.txt";
  // The test expects starting this file to fail with Permission denied, so it must not be
  // executable.
  WriteFile(not_executable, "echo hi\n");
  // "cat" ends at once because its standard input is the null device. The 300000-byte case is more
  // than a pipe buffers, so it passes only if output is read while the child runs rather than
  // after it ends.
  testing::ExpectCommands(*env_, {
      {"output kept when the exit status is 1", "sh", {"-c", "printf 'half a line'; exit 1"},
       "half a line", "exit status 1"},
      {"arguments passed unchanged", "printf", {"[%s]", "a b", "$HOME", "*", "", "'q';ls"},
       "[a b][$HOME][*][]['q';ls]", ""},
      {"nothing on standard input", "cat", {}, "", ""},
      {"standard error not captured", "sh", {"-c", "echo err >&2; echo out"}, "out\n", ""},
      {"program not found", "perfplugin-no-such-program", {"x"}, "",
       "exec perfplugin-no-such-program: No such file or directory"},
      {"program not executable", not_executable, {}, "",
       "exec " + not_executable + ": Permission denied"},
      {"ended by a signal", "sh", {"-c", "printf before; kill -9 $$"}, "before", "signal: Killed"},
      {"output larger than a pipe holds", "head", {"-c", "300000", "/dev/zero"},
       std::string(300000, '\0'), ""},
  });
}

TEST_F(EnvTest, ExecuteBash) {
  struct Case {
    const char* name;
    std::string cmd;
    std::string want;
    std::string want_error;
  };
  // The failing case prints "partial" before exit 3, but no text comes back, only the exit status.
  const Case cases[] = {
      {"empty line, then ok", "echo; echo ok", "ok", ""},
      {"inner white space kept", "echo '  a  b  '", "a  b", ""},
      {"unicode white space trimmed", R"(printf '\xe3\x80\x80ok\xc2\xa0\r\n')", "ok", ""},
      {"runs through bash", "a=(x y); echo ${a[1]}", "y", ""},
      {"failure gives no text", "echo partial; exit 3", "", "exit status 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::string> got = env_->ExecuteBash(c.cmd);
    if (c.want_error.empty()) {
      // ASSERT stops a case at once, before a value that is not there would be read.
      ASSERT_TRUE(got.ok()) << got.error()->Error();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error()->Error(), c.want_error);
    }
  }
}

TEST_F(EnvTest, FileReaderOfMissingFile) {
  Result<std::unique_ptr<stream::ReadCloser>> missing = env_->GetFileReader(base_ + "/none");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error()->Error(), "open " + base_ + "/none: No such file or directory");
  // The open failure is a plain platform error, not a coded exception.
  EXPECT_EQ(exception::AsException(missing.error()), nullptr);
}


TEST_F(EnvTest, ExeDirOfProgramPaths) {
  // MakeItems must create base_/12/items, since chdir enters it and the relative cases resolve
  // against it.
  MakeItems();
  ASSERT_EQ(::chdir((base_ + "/12/items").c_str()), 0);
  struct Case {
    const char* name;
    std::string program;
    std::string want;
  };
  // For "../../x//./y/prog", the text "base_/12/items/../../x//./y/" loses items and 12 and cleans
  // to base_/x/y.
  const Case cases[] = {
      {"bare name: the working directory", "prog", base_ + "/12/items"},
      {"relative path", "./bin/prog", base_ + "/12/items/bin"},
      {"parent elements and repeated slashes", "../../x//./y/prog", base_ + "/x/y"},
      {"absolute path", "/usr/local/bin/prog", "/usr/local/bin"},
      {"program at the root", "/prog", "/"},
      {"parent of the root is the root", "//a/../../b/prog", "/b"},
      {"trailing slash", "/a/b/", "/a/b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::string> got = ExeDirOf(c.program);
    ASSERT_TRUE(got.ok()) << got.error()->Error();
    EXPECT_EQ(*got, c.want);
  }
}

TEST_F(EnvTest, ExeDirOfFailsWithoutWorkingDirectory) {
  const std::string gone = base_ + "/gone";
  ASSERT_EQ(::mkdir(gone.c_str(), 0700), 0);
  ASSERT_EQ(::chdir(gone.c_str()), 0);
  // Removing the working directory after entering it makes getcwd fail with "No such file or
  // directory".
  ASSERT_EQ(::rmdir(gone.c_str()), 0);

  Result<std::string> got = ExeDirOf("prog");
  ASSERT_FALSE(got.ok());
  exception::ExceptionPtr e = exception::AsException(got.error());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->GetErrorCode(), "EnvUnableToGetExeDirectory");
  ASSERT_NE(e->GetInnerError(), nullptr);
  EXPECT_EQ(e->GetInnerError()->Error(), "getcwd: No such file or directory");

  // An absolute path returns before getcwd is called, so it still succeeds in the deleted
  // directory.
  Result<std::string> absolute = ExeDirOf("/opt/app/prog");
  ASSERT_TRUE(absolute.ok()) << "an absolute path needs no working directory";
  EXPECT_EQ(*absolute, "/opt/app");
}

// Starts the probe program through bash, which can set the first word of its
// command line (exec -a), and returns what it printed.
std::string RunProbe(Env& env, const std::string& script) {
  Result<std::string> out = env.ExecuteBash(script);
  // EXPECT, not ASSERT, so the caller still compares against an empty string and reports its own
  // message.
  EXPECT_TRUE(out.ok()) << out.error()->Error();
  return out.ok() ? *out : "";
}

TEST_F(EnvTest, ExeDirOfStartedProgram) {
  const fs::path probe = EXE_DIR_PROBE;
  // The probe's location is resolved through RealPath so that it compares equal to the cleaned
  // paths the probe prints.
  const std::string probe_dir = RealPath(probe.parent_path());
  const std::string quoted_probe = "'" + probe.string() + "'";
  // exec -a gives the probe a bare first word, so it reports the working directory, base_.
  EXPECT_EQ(RunProbe(*env_, "cd '" + base_ + "' && exec -a env_exe_dir_probe " + quoted_probe),
            base_)
      << "a bare program name gives the working directory";
  // Starting the probe as "./<dir>/env_exe_dir_probe" from its parent checks that a relative first
  // word resolves against the working directory.
  EXPECT_EQ(RunProbe(*env_, "cd '" + probe_dir + "/..' && exec ./" +
                                 fs::path(probe_dir).filename().string() + "/env_exe_dir_probe"),
            probe_dir);
  // Through a link in base_, so only the program file itself leads to
  // probe_dir.
  fs::create_symlink(probe, base_ + "/link");
  // An empty first word makes GetExeDir fall back to /proc/self/exe. That link names the probe
  // file itself, not the symlink in base_.
  EXPECT_EQ(RunProbe(*env_, "cd / && exec -a '' '" + base_ + "/link'"), probe_dir)
      << "no first word: the program file's directory";
}

}  // namespace
}  // namespace perfplugin::env
