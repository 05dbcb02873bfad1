/*
 * Implements osfile on Linux over raw descriptors. OpenWithoutWaiting opens without blocking on a
 * FIFO, then restores blocking mode. OpenForReading wraps the descriptor in a FileReader, which
 * owns it until Close or destruction. ReadWholeFile reads in 64 KiB chunks sized by
 * NextReadLength. It stops at end of file, on an error other than EINTR, or one byte past the
 * limit.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "pluginlib/osfile/osfile.h"
#include "pluginlib/osfile/osfile_internal.h"
#include "pluginlib/osfile/osfile_posix.h"

namespace perfplugin::osfile {
namespace {

// Reads an open file; closing it closes the file.
class FileReader final : public stream::ReadCloser {
 public:
  FileReader(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;
  ~FileReader() override {
    if (fd_ >= 0) ::close(fd_);
  }

  stream::ReadResult Read(char* buf, std::size_t len) override {
    // A closed reader answers with its own error instead of passing -1 to read.
    if (fd_ < 0) return {0, NewError("read " + path_ + ": file already closed")};
    return stream::FdReader(fd_).Read(buf, len);
  }

  Error Close() override {
    if (fd_ < 0) return NewError("close " + path_ + ": file already closed");
    int fd = fd_;
    // fd_ is cleared before close, so a second Close or a later Read reports the file as closed
    // whatever close returns; an EINTR from close counts as success.
    fd_ = -1;
    // The descriptor is gone after close even when it reports an error, so
    // it is never retried.
    if (::close(fd) != 0 && errno != EINTR) return stream::ErrnoError("close " + path_, errno);
    return nullptr;
  }

 private:
  int fd_;
  const std::string path_;
};

}  // namespace

int OpenWithoutWaiting(const std::string& path, int flags) {
  int fd;
  do {
    // O_NONBLOCK lets the open of a FIFO with no writer return at once instead of waiting. An open
    // interrupted by a signal is retried.
    fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  int now = ::fcntl(fd, F_GETFL);
  // Clearing O_NONBLOCK again makes later reads block as usual. If that fails, the descriptor is
  // closed with errno saved across the close, so the caller sees the fcntl reason.
  if (now < 0 || ::fcntl(fd, F_SETFL, now & ~O_NONBLOCK) != 0) {
    int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

std::filesystem::path ToPath(std::string_view utf8) { return std::filesystem::path(utf8); }

std::string FromPath(const std::filesystem::path& path) { return path.native(); }

Result<std::unique_ptr<stream::ReadCloser>> OpenForReading(const std::string& path) {
  int fd = OpenWithoutWaiting(path, O_RDONLY);
  if (fd < 0) return stream::ErrnoError("open " + path, errno);
  return std::unique_ptr<stream::ReadCloser>(std::make_unique<FileReader>(fd, path));
}

Result<std::string> ReadWholeFile(const std::string& path, std::size_t max_length) {
  int fd = OpenWithoutWaiting(path, O_RDONLY);
  if (fd < 0) return stream::ErrnoError("open " + path, errno);
  std::string data;
  struct stat st;
  // The size is used only to reserve space, capped at max_length + 1. A failed fstat or a size of
  // zero, as with a FIFO or device, just skips the reserve.
  if (::fstat(fd, &st) == 0 && st.st_size > 0) {
    data.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(st.st_size, max_length) + 1));
  }
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buf, internal::NextReadLength(data.size(), max_length, sizeof buf));
    if (n > 0) {
      data.append(buf, static_cast<std::size_t>(n));
      // NextReadLength never lets data pass the limit by more than one byte, so the length
      // reported here is max_length + 1.
      if (data.size() > max_length) {
        ::close(fd);
        return internal::TooLong(path, data.size(), max_length);
      }
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      int e = errno;
      ::close(fd);
      return stream::ErrnoError("read " + path, e);
    }
  }
  ::close(fd);
  return data;
}

}  // namespace perfplugin::osfile
