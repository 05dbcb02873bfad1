#include "pluginlib/logging/log_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "pluginlib/osfile/osfile_posix.h"

namespace perfplugin::logging {
namespace {

// flock, retried when a signal interrupts the wait.
int Flock(int fd, int op) {
  int rc;
  do {
    rc = ::flock(fd, op);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

Error Closed(const char* op, const std::string& path) {
  return NewError(std::string(op) + " " + path + ": file already closed");
}

// Writes all of `data` to `fd`; `name` is the file's name in errors.
Error WriteAll(int fd, std::string_view data, const std::string& name) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return stream::ErrnoError("write " + name, errno);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return nullptr;
}

// Appends the whole content of `fd`, first byte to end, to `dst_fd`.
Error CopyTo(int fd, const std::string& path, int dst_fd, const std::string& copy_path) {
  char buf[64 * 1024];
  off_t at = 0;
  for (;;) {
    ssize_t n = ::pread(fd, buf, sizeof buf, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return stream::ErrnoError("read " + path, errno);
    }
    if (n == 0) return nullptr;
    at += n;
    if (Error err = WriteAll(dst_fd, std::string_view(buf, static_cast<std::size_t>(n)), copy_path))
      return err;
  }
}

bool IsFifo(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

bool IsFifo(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
}

// The log's usual open: reading (for the copy of a rotation) and appending.
int OpenAppending(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_SYNC | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// A log FIFO is opened for writing only: opened for reading too, the program
// would be its own reader, and once it had logged more than the pipe holds
// its next write would wait for ever. The open does not wait for a reader
// (none: ENXIO); once open, writes wait for the reader as on any pipe.
int OpenFifo(const std::string& path) { return osfile::OpenWithoutWaiting(path, O_WRONLY); }

}  // namespace

Result<std::shared_ptr<LogFile>> LogFile::Open(const std::string& path) {
  const bool fifo = IsFifo(path);
  int fd = fifo ? OpenFifo(path) : OpenAppending(path);
  if (!fifo && fd >= 0 && IsFifo(fd)) {
    // It became a FIFO after the look: open it as one.
    ::close(fd);
    fd = OpenFifo(path);
  }
  if (fd < 0) return stream::ErrnoError("open " + path, errno);
  return std::shared_ptr<LogFile>(new LogFile(path, fd));
}

LogFile::~LogFile() {
  int fd = static_cast<int>(handle_.load());
  if (fd >= 0) ::close(fd);
}

Error LogFile::Write(std::string_view data) {
  std::lock_guard<std::mutex> lock(mu_);
  int fd = static_cast<int>(handle_.load());
  if (fd < 0) return Closed("write", path_);
  // A line written without the lock is better than a line dropped.
  bool locked = Flock(fd, LOCK_SH) == 0;
  Error err = WriteAll(fd, data, path_);
  if (locked) Flock(fd, LOCK_UN);
  return err;
}

Error LogFile::Close() {
  std::lock_guard<std::mutex> lock(mu_);
  int fd = static_cast<int>(handle_.exchange(-1));
  if (fd < 0) return Closed("close", path_);
  if (::close(fd) != 0 && errno != EINTR) return stream::ErrnoError("close " + path_, errno);
  return nullptr;
}

Result<std::int64_t> LogFile::Size() const {
  int fd = static_cast<int>(handle_.load());
  if (fd < 0) return Closed("stat", path_);
  struct stat st;
  if (::fstat(fd, &st) != 0) return stream::ErrnoError("stat " + path_, errno);
  return static_cast<std::int64_t>(st.st_size);
}

LogFile::ExclusiveLock::ExclusiveLock(ExclusiveLock&& other) noexcept
    : file_(other.file_), held_(std::move(other.held_)) {
  other.file_ = nullptr;
}

LogFile::ExclusiveLock::~ExclusiveLock() {
  if (file_ != nullptr) Flock(static_cast<int>(file_->handle_.load()), LOCK_UN);
}

Result<LogFile::ExclusiveLock> LogFile::LockExclusive() {
  std::unique_lock<std::mutex> held(mu_);
  int fd = static_cast<int>(handle_.load());
  if (fd < 0) return Closed("lock", path_);
  if (Flock(fd, LOCK_EX) != 0) return stream::ErrnoError("lock " + path_, errno);
  return ExclusiveLock(this, std::move(held));
}

Error LogFile::AppendTo(const std::string& copy_path) const {
  // Appending keeps what an earlier rotation in the same second copied.
  int dst_fd = ::open(copy_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (dst_fd < 0) return stream::ErrnoError("open " + copy_path, errno);
  Error err = CopyTo(static_cast<int>(handle_.load()), path_, dst_fd, copy_path);
  // The log is written synchronously; its copy must be on disk before the
  // original content goes.
  if (!err && ::fdatasync(dst_fd) != 0) err = stream::ErrnoError("sync " + copy_path, errno);
  ::close(dst_fd);
  return err;
}

Error LogFile::Truncate() {
  if (::ftruncate(static_cast<int>(handle_.load()), 0) != 0) {
    return stream::ErrnoError("truncate " + path_, errno);
  }
  return nullptr;
}

Result<PathKind> StatPath(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return PathKind::kMissing;
    return stream::ErrnoError("stat " + path, errno);
  }
  return S_ISDIR(st.st_mode) ? PathKind::kDirectory : PathKind::kOther;
}

void MakeDirectories(const std::string& dir) {
  struct stat st;
  if (dir.empty() || ::stat(dir.c_str(), &st) == 0) return;
  const std::string parent = std::filesystem::path(dir).parent_path().string();
  if (parent != dir) MakeDirectories(parent);
  ::mkdir(dir.c_str(), 0700);
}

}  // namespace perfplugin::logging
