// The file-system calls of ReplaceContent on Linux (internal to the json
// module; see file_replace.h).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>

#include "pluginlib/json/file_replace.h"

namespace perfplugin::json::internal {

// FileSystem
//
// The file-system calls ReplaceContent makes. Each returns what its POSIX call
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

}  // namespace perfplugin::json::internal
