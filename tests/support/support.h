// Helpers of the tests, the same on both platforms: scratch directories,
// environment variables and running a built program on given input.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace perfplugin::testsupport {

// MakeTempDir()
//
// Makes a fresh directory named `prefix` and a unique suffix under
// $TEST_TMPDIR (or the system's temporary directory) and gives its path, or
// the empty text when it cannot be made. The caller removes it.
std::string MakeTempDir(const std::string& prefix);

// SetEnv(), UnsetEnv()
//
// Sets or removes an environment variable of this process (UTF-8 texts).
void SetEnv(const std::string& name, const std::string& value);
void UnsetEnv(const std::string& name);

struct RunOptions {
  std::vector<std::string> args;            // after the program's path
  std::optional<std::string> argv0;         // the program's own word; none: exe
  std::map<std::string, std::string> env;   // added to (or replacing) ours
  std::vector<std::string> unset_env;       // removed from ours
  std::filesystem::path cwd;                // empty: ours
  // When set, standard input is this file (its offset afterwards shows how
  // much the program read); otherwise a pipe that carries the input and then
  // ends.
  std::filesystem::path stdin_file;
  // Start the program without a standard input or output at all.
  bool no_stdin = false;
  bool no_stdout = false;
  // Standard output is a pipe whose reading end is closed before the
  // program starts, as when the agent has stopped waiting for the answer.
  bool stdout_unread = false;
};

struct Outcome {
  std::string out;                // everything written to standard output
  int exit_code = -1;             // -1 unless the program exited normally
  long long stdin_consumed = -1;  // bytes of stdin_file read
};

// RunProgram()
//
// Starts `exe` with `o`, writes `input` to its standard input (unless
// o.stdin_file is set), reads its standard output to the end and waits for
// it. Standard error is the caller's.
Outcome RunProgram(const std::string& exe, const std::string& input, const RunOptions& o);

}  // namespace perfplugin::testsupport
