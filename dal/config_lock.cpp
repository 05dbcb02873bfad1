#include "dal/config_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "pluginlib/stream/stream.h"

namespace perfplugin::dal {
namespace {

// flock rather than fcntl record locks: an fcntl lock is dropped when the
// process closes any descriptor of the file, which a later open of the same
// path elsewhere in the process would do.
class configFileLock final : public model::ConfigFileLock {
 public:
  explicit configFileLock(int fd) : fd_(fd) {}
  configFileLock(const configFileLock&) = delete;
  configFileLock& operator=(const configFileLock&) = delete;
  // Closing the only descriptor releases the lock.
  ~configFileLock() override { ::close(fd_); }

 private:
  int fd_;
};

}  // namespace

Result<std::unique_ptr<model::ConfigFileLock>> LockConfigFile(const std::string& lockPath) {
  int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return stream::ErrnoError("open " + lockPath, errno);
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    int e = errno;
    ::close(fd);
    return stream::ErrnoError("lock " + lockPath, e);
  }
  return std::unique_ptr<model::ConfigFileLock>(std::make_unique<configFileLock>(fd));
}

}  // namespace perfplugin::dal
