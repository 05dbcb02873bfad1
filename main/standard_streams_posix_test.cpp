#include "main/standard_streams.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace perfplugin::main {
namespace {

bool IsNullDevice(int fd) {
  struct stat got, null;
  return ::fstat(fd, &got) == 0 && ::stat("/dev/null", &null) == 0 && S_ISCHR(got.st_mode) &&
         got.st_rdev == null.st_rdev;
}

// Runs EnsureStandardStreams in a child whose descriptors in `closed` (a bit
// per descriptor) are closed, the others a pipe; the child's exit status is
// a bit per failed check.
int CheckInChild(unsigned closed) {
  int keep[2];
  if (::pipe(keep) != 0) return -1;
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    for (int fd = 0; fd <= 2; ++fd) {
      if (closed & (1u << fd)) {
        ::close(fd);
      } else {
        ::dup2(fd == 0 ? keep[0] : keep[1], fd);
      }
    }
    int failed = 0;
    if (!EnsureStandardStreams()) failed |= 1;
    for (int fd = 0; fd <= 2; ++fd) {
      // A closed one is the null device now; an open one is still the pipe.
      if (IsNullDevice(fd) != ((closed & (1u << fd)) != 0)) failed |= 2 << fd;
    }
    // A file opened afterwards takes no standard descriptor.
    int file = ::open("/dev/zero", O_RDONLY);
    if (file <= 2) failed |= 16;
    ::_exit(failed);
  }
  ::close(keep[0]);
  ::close(keep[1]);
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(StandardStreamsTest, EveryClosedDescriptorGetsTheNullDevice) {
  for (unsigned closed = 0; closed < 8; ++closed) {
    SCOPED_TRACE("closed descriptors (bits): " + std::to_string(closed));
    EXPECT_EQ(CheckInChild(closed), 0);
  }
}

}  // namespace
}  // namespace perfplugin::main
