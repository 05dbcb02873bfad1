// The lock file beside the configuration file.
//
// Updates of the configuration file read, merge and rewrite it whole; two
// processes doing that at once would lose one update. Each update therefore
// holds an exclusive lock on "<configuration file>.lock" from before its read
// until after its rewrite. The configuration file is named by its resolved
// path (json::ResolveFilePath), so that updates naming it through a link, a
// relative or an absolute path share one lock file. The lock file is created
// when missing and never removed: removing it could let two processes lock
// two different files of the same name. The configuration file itself is
// replaced by a rename on every rewrite, so it cannot carry the lock.
//
// Linux: flock on a descriptor opened for reading. Windows: LockFileEx on a
// handle opened for reading (shared for reading, writing and deletion); the
// same lock file name, the same rules.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "model/layers.h"

namespace perfplugin::dal {

// The suffix that names the lock file of a configuration file.
inline constexpr char kConfigLockSuffix[] = ".lock";

// LockConfigFile()
//
// Waits until this process holds the lock of the configuration file `file`
// (a resolved path) exclusively, on "<file>.lock". The lock needs no write
// access: an existing lock file is opened for reading only, so one that
// another user made does not block; a missing one is created readable by all
// (mode 0644 whatever the umask). No file is ever made through a symbolic
// link (on Windows, a reparse point): a link at the lock path whose target
// is missing fails with "open <path>: a symbolic link whose target is
// missing". The search for the file ends after a bounded number of rounds,
// however other processes make and remove it meanwhile. The hold ends when
// the returned object is destroyed; its File() is `file`. Failure: a plain
// error naming the lock file with the operating system's message ("open
// <path>: ...", "lock <path>: ...").
Result<std::unique_ptr<model::ConfigFileLock>> LockConfigFile(const std::string& file);

// UnlockedConfigFile()
//
// A hold on `file` that locks nothing and makes no lock file: for a
// configuration file that does not exist, whose update fails at its read.
std::unique_ptr<model::ConfigFileLock> UnlockedConfigFile(const std::string& file);

// The platform's part (config_lock_posix.cpp, config_lock_windows.cpp).

// A held lock file: a descriptor on Linux, a HANDLE on Windows.
using LockHandle = std::intptr_t;
inline constexpr LockHandle kNoLock = -1;

// HoldLockFile()
//
// Opens the lock file `lockPath` as LockConfigFile describes (creating it
// when missing) and waits until its exclusive lock is held. Failure: the
// plain error "open <lockPath>: ..." or "lock <lockPath>: ...".
Result<LockHandle> HoldLockFile(const std::string& lockPath);

// ReleaseLockFile()
//
// Ends the hold and closes the lock file.
void ReleaseLockFile(LockHandle held);

}  // namespace perfplugin::dal
