#include "main/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace perfplugin::main {
namespace {

bool IsClosed(int fd) { return ::fcntl(fd, F_GETFD) == -1 && errno == EBADF; }

// Puts the null device on the closed descriptor `fd`.
bool OpenNullOn(int fd) {
  int got = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
  if (got < 0) return false;
  if (got == fd) return true;
  // The lowest free descriptor is `fd` when the ones below it are open, as
  // they are by the time this runs; kept anyway for safety.
  bool ok = ::dup2(got, fd) == fd;
  ::close(got);
  return ok;
}

}  // namespace

bool EnsureStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (IsClosed(fd) && !OpenNullOn(fd)) return false;
  }
  return true;
}

void IgnoreBrokenPipe() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace perfplugin::main
