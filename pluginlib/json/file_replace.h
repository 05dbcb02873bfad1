// Replacing a file whole (internal to the json module).
//
// ReplaceFile writes the new bytes to a temporary file beside the target,
// flushes it to disk and renames it over the target, so that a reader of the
// target sees either the old bytes or all of the new ones, and a failure at
// any step leaves the target as it was and no temporary behind.
//
// The temporary is made without a name where the file system allows it
// (O_TMPFILE) and linked under a temporary name only once it is complete,
// just before the rename: a writer killed while writing leaves nothing. Where
// the file system refuses that, the temporary is named from the start.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "pluginlib/exception/error.h"

namespace perfplugin::json::internal {

// FileSystem
//
// The file-system calls ReplaceFile makes. Each returns what its POSIX call
// returns and leaves errno set on failure; the base class forwards to the
// system. Tests override one call to make that step fail.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual int Open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
  virtual ssize_t Write(int fd, const void* buf, std::size_t n) { return ::write(fd, buf, n); }
  virtual int Fsync(int fd) { return ::fsync(fd); }
  virtual int Close(int fd) { return ::close(fd); }
  virtual int Rename(const char* from, const char* to) { return std::rename(from, to); }
  // Gives the file `from` names (a symbolic link followed) the new name `to`.
  virtual int Link(const char* from, const char* to) {
    return ::linkat(AT_FDCWD, from, AT_FDCWD, to, AT_SYMLINK_FOLLOW);
  }
  virtual int Unlink(const char* path) { return ::unlink(path); }
};

// The system's file system.
FileSystem& SystemFileSystem();

// ResolveTarget()
//
// The file a path names, its symbolic links resolved, as an absolute path;
// the path itself when it cannot be resolved (it names nothing yet, say).
std::string ResolveTarget(const std::string& path);

// ReplaceFile()
//
// Replaces the file at `path` (following a symbolic link to the file it
// names) with `data`, as SerializerJSON::WriteFile describes: a target that
// exists but cannot be opened for writing, or a temporary that cannot be
// created or renamed over it, gives "ErrJSONFileCreateError"; a failing
// write, flush or close of the temporary "ErrJSONFailedToSerialize"; both
// with the operating system's error inside. That error names `path`, except
// when the temporary cannot be created: it then names the directory that
// refused it ("create temporary file in <directory>: ...").
[[nodiscard]] Error ReplaceFile(FileSystem& fs, const std::string& path, std::string_view data);

// IsTemporaryOf()
//
// Whether the directory entry `name` is named like a temporary that
// ReplaceFile makes for a target whose final path element is `base`:
// ".<base>.tmp.<pid>.<ticks>.<attempt>", the last three decimal.
bool IsTemporaryOf(std::string_view name, std::string_view base);

// RemoveLeftTemporaries()
//
// Unlinks (through `fs`) every entry beside `target` (a resolved path) that
// IsTemporaryOf names a temporary of it; see json::RemoveLeftTemporaries.
// Returns how many were removed.
std::size_t RemoveLeftTemporaries(FileSystem& fs, const std::string& target);

}  // namespace perfplugin::json::internal
