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

// ExeDirOf()
//
// The absolute, lexically cleaned directory part of `programPath`; the
// working directory when it has no "/". Fails with the coded error
// "EnvUnableToGetExeDirectory" around the platform's error when the working
// directory is needed and cannot be read.
[[nodiscard]] Result<std::string> ExeDirOf(std::string_view programPath);

// CleanAbsolutePath()
//
// `path` (which starts with "/") with repeated "/", "." elements and ".."
// elements with the element before them removed; ".." at the root stays at
// the root. No trailing "/" except for the root itself.
std::string CleanAbsolutePath(std::string_view path);

}  // namespace perfplugin::env
