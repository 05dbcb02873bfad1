// The lock file beside the configuration file.
//
// Updates of the configuration file read, merge and rewrite it whole; two
// processes doing that at once would lose one update. Each update therefore
// holds an exclusive lock on "<configuration file>.lock" from before its read
// until after its rewrite. The lock file is created when missing and never
// removed: removing it could let two processes lock two different files of
// the same name. The configuration file itself is replaced by a rename on
// every rewrite, so it cannot carry the lock.
#pragma once

#include <memory>
#include <string>

#include "model/layers.h"

namespace perfplugin::dal {

// The suffix that names the lock file of a configuration file.
inline constexpr char kConfigLockSuffix[] = ".lock";

// LockConfigFile()
//
// Opens (creating with mode 0666 less the umask) the file at `lockPath` and
// waits until this process holds it exclusively. The hold ends when the
// returned object is destroyed. Failure: a plain error naming the path with
// the operating system's message ("open <path>: ...", "lock <path>: ...").
Result<std::unique_ptr<model::ConfigFileLock>> LockConfigFile(const std::string& lockPath);

}  // namespace perfplugin::dal
