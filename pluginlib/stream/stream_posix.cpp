#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "pluginlib/stream/stream.h"

namespace perfplugin::stream {
namespace {

// Waits until `fd` is ready for `events`. The descriptor may be a pipe the
// agent made non-blocking for itself (the flag belongs to the pipe it shares
// with us, so it is not changed here); then a read or write that would block
// fails with EAGAIN and is retried once the pipe is ready. False with errno
// set when the wait itself fails.
bool WaitReady(int fd, short events) {
  struct pollfd p = {fd, events, 0};
  for (;;) {
    if (::poll(&p, 1, -1) >= 0) return true;
    if (errno != EINTR) return false;
  }
}

bool WouldBlock(int e) { return e == EAGAIN || e == EWOULDBLOCK; }

}  // namespace

ReadResult FdReader::Read(char* buf, std::size_t len) {
  for (;;) {
    ssize_t n = ::read(fd_, buf, len);
    if (n > 0) return {static_cast<std::size_t>(n), nullptr};
    if (n == 0) return {0, len == 0 ? nullptr : ErrEOF()};
    if (errno == EINTR) continue;
    if (WouldBlock(errno) && WaitReady(fd_, POLLIN)) continue;
    return {0, ErrnoError("read", errno)};
  }
}

Error FdWriter::Write(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (WouldBlock(errno) && WaitReady(fd_, POLLOUT)) continue;
      return ErrnoError("write", errno);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return nullptr;
}

}  // namespace perfplugin::stream
