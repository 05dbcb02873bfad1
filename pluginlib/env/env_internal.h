// The pieces of the environment helpers, exposed for tests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pluginlib/exception/error.h"

namespace perfplugin::env {

// The whole standard output of a child program and the error of its run.
struct [[nodiscard]] CommandOutput {
  std::string output;
  Error err;
};

// RunCommand()
//
// Runs `command` with `args` as Env::GetCommandReader describes and returns
// what it wrote to its standard output with the error of the run.
CommandOutput RunCommand(const std::string& command, const std::vector<std::string>& args);

// getFileCount()
//
// The number of entries of the directory `dirPath` ("." and ".." left out),
// or 0 when it cannot be opened or listed.
long getFileCount(const std::string& dirPath);

// ExeDir()
//
// What Env::GetExeDir gives: the platform's way to the first word of the
// command line, then ExeDirOf.
[[nodiscard]] Result<std::string> ExeDir();

// ExeDirError()
//
// The coded error "EnvUnableToGetExeDirectory" around `inner`.
Error ExeDirError(Error inner);

// ExeDirOf()
//
// The absolute, cleaned directory part of `programPath`; the working
// directory when it has no directory part. Fails with the coded error
// "EnvUnableToGetExeDirectory" around the platform's error when the working
// directory is needed and cannot be read (Linux) or the full path cannot be
// formed (Windows).
//   Linux: relative paths are resolved against the working directory, and
//     repeated "/", "." and ".." elements are removed lexically, without
//     following links (CleanAbsolutePath).
//   Windows: "/" and "\\" both separate; the directory part is resolved by
//     GetFullPathNameW, the system's full-path rule (drive, current
//     directory of that drive, "." and ".." elements), and written with
//     "\\"; no trailing separator except after a drive ("C:\\").
[[nodiscard]] Result<std::string> ExeDirOf(std::string_view programPath);

// CleanAbsolutePath() (Linux)
//
// `path` (which starts with "/") with repeated "/", "." elements and ".."
// elements with the element before them removed; ".." at the root stays at
// the root. No trailing "/" except for the root itself.
std::string CleanAbsolutePath(std::string_view path);

}  // namespace perfplugin::env
