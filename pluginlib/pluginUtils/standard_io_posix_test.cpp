#include "pluginlib/pluginUtils/standard_io.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace perfplugin::pluginUtils {
namespace {

// Points descriptor `fd` at one end of a pipe (the read end when `fdReads`)
// and keeps the other end in other_; TearDown puts `fd` back.
class StandardIOPipeTest : public ::testing::Test {
 protected:
  void Redirect(int fd, bool fdReads) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    saved_ = dup(fd);
    fd_ = fd;
    ASSERT_EQ(dup2(fdReads ? p[0] : p[1], fd), fd);
    close(fdReads ? p[0] : p[1]);
    other_ = fdReads ? p[1] : p[0];
  }
  void TearDown() override {
    if (saved_ >= 0) {
      dup2(saved_, fd_);
      close(saved_);
    }
    if (other_ >= 0) close(other_);
  }
  int saved_ = -1, fd_ = -1, other_ = -1;
};

TEST_F(StandardIOPipeTest, ReaderReadsStandardInput) {
  Redirect(0, true);
  ASSERT_EQ(write(other_, "GET /", 5), 5);
  close(other_);
  other_ = -1;
  std::string got;
  ASSERT_EQ(stream::ReadAll(*StandardIOReaderImpl().GetReader(), got), nullptr);
  EXPECT_EQ(got, "GET /");
}

TEST_F(StandardIOPipeTest, WriterWritesStandardOutputWithoutBuffering) {
  Redirect(1, false);
  ASSERT_EQ(StandardIOWriterImpl().GetWriter()->Write("HTTP/1.1 200 OK\r\n"), nullptr);
  char buf[64];
  ssize_t n = read(other_, buf, sizeof buf);  // no flush: the bytes are already there
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)), "HTTP/1.1 200 OK\r\n");
}

}  // namespace
}  // namespace perfplugin::pluginUtils
