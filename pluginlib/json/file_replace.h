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

// ReplaceFile()
//
// Replaces the file at `path` (following a symbolic link to the file it
// names) with `data`, as SerializerJSON::WriteFile describes: a target that
// exists but cannot be opened for writing, or a temporary that cannot be
// created or renamed over it, gives "ErrJSONFileCreateError"; a failing
// write, flush or close of the temporary "ErrJSONFailedToSerialize"; both
// with the operating system's error (naming `path`) inside.
[[nodiscard]] Error ReplaceFile(FileSystem& fs, const std::string& path, std::string_view data);

}  // namespace perfplugin::json::internal
