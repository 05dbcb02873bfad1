#include "dal/config_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "pluginlib/stream/stream.h"

namespace perfplugin::dal {
namespace {

// The system calls of the lock, one small function each.

// Opens an existing lock file for reading; -1 with errno set on failure. A
// directory is refused as opening it for writing would be (EISDIR); the
// open does not wait on a FIFO of that name.
int OpenExisting(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    int e = S_ISDIR(st.st_mode) ? EISDIR : errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

// How often the lock file is looked for and made before the open gives up:
// each round ends either with a descriptor or because another process made
// or removed the file in between, which a few rounds outlast.
constexpr int kOpenRounds = 100;

// Whether `path` itself is a symbolic link.
bool IsSymlink(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Opens the lock file for reading, creating it (mode 0644) when it is
// missing; the descriptor, or -1 with errno set. The exclusive create never
// makes a file through a link: a symbolic link whose target is missing sets
// *dangling and ends the search.
int OpenLockFile(const std::string& path, bool* dangling) {
  for (int round = 0; round < kOpenRounds; ++round) {
    int fd = OpenExisting(path);
    if (fd >= 0 || errno != ENOENT) return fd;
    fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      // Readable by every user whatever the umask: another user's update
      // opens it for reading.
      (void)::fchmod(fd, 0644);
      return fd;
    }
    if (errno != EEXIST) return -1;
    if (IsSymlink(path)) {
      *dangling = true;
      return -1;
    }
    // Another process made it in between: open that one.
  }
  errno = EEXIST;
  return -1;
}

// Waits for the exclusive lock; 0, or -1 with errno set. flock rather than
// fcntl record locks: it needs no write access, and an fcntl lock is dropped
// when the process closes any descriptor of the file, which a later open of
// the same path elsewhere in the process would do.
int HoldExclusive(int fd) {
  for (;;) {
    if (::flock(fd, LOCK_EX) == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

// Closing the only descriptor releases the lock.
void Release(int fd) { ::close(fd); }

}  // namespace

Result<LockHandle> HoldLockFile(const std::string& lockPath) {
  bool dangling = false;
  int fd = OpenLockFile(lockPath, &dangling);
  if (dangling) return NewError("open " + lockPath + ": a symbolic link whose target is missing");
  if (fd < 0) return stream::ErrnoError("open " + lockPath, errno);
  if (HoldExclusive(fd) != 0) {
    int e = errno;
    Release(fd);
    return stream::ErrnoError("lock " + lockPath, e);
  }
  return LockHandle{fd};
}

void ReleaseLockFile(LockHandle h) { Release(static_cast<int>(h)); }

}  // namespace perfplugin::dal
