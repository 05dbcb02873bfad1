#include "pluginlib/stream/stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace perfplugin::stream {
namespace {

// Yields its text in pieces of `step` bytes, then `end` as the final error.
class PieceReader final : public Reader {
 public:
  PieceReader(std::string data, size_t step, Error end)
      : data_(std::move(data)), step_(step), end_(std::move(end)) {}
  ReadResult Read(char* buf, size_t len) override {
    if (pos_ >= data_.size()) return {0, end_};
    size_t n = std::min({len, step_, data_.size() - pos_});
    data_.copy(buf, n, pos_);
    pos_ += n;
    return {n, nullptr};
  }

 private:
  std::string data_;
  size_t step_, pos_ = 0;
  Error end_;
};

TEST(StreamTest, ReadAllStopsAtEndOrError) {
  std::string out;
  PieceReader ok("hello world", 3, ErrEOF());
  EXPECT_EQ(ReadAll(ok, out), nullptr);
  EXPECT_EQ(out, "hello world");

  out.clear();
  Error boom = NewError("boom");
  PieceReader bad("abcd", 3, boom);
  EXPECT_EQ(ReadAll(bad, out), boom);
  EXPECT_EQ(out, "abcd") << "bytes read before the error are kept";
}

TEST(StreamTest, CopyThroughPipe) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  FdWriter w(fds[1]);
  StringReader src(std::string(70000 / 2, 'x'));
  ASSERT_EQ(Copy(w, src), nullptr);
  close(fds[1]);
  FdReader r(fds[0]);
  std::string got;
  EXPECT_EQ(ReadAll(r, got), nullptr);
  close(fds[0]);
  EXPECT_EQ(got.size(), 35000u);
}

// The agent may hand over pipes it made non-blocking for itself (the flag
// belongs to the pipe, shared with the agent): the answer must still arrive
// whole when the agent reads it late, and the request when it writes late.
TEST(StreamTest, NonBlockingPipesWaitInsteadOfFailing) {
  constexpr std::size_t kAnswer = 1 << 20;  // many times a pipe's buffer
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  ASSERT_EQ(fcntl(out[1], F_SETFL, fcntl(out[1], F_GETFL) | O_NONBLOCK), 0);
  std::string got;
  std::thread late_reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    FdReader r(out[0]);
    EXPECT_EQ(ReadAll(r, got), nullptr);
  });
  {
    FdWriter w(out[1]);
    EXPECT_EQ(w.Write(std::string(kAnswer, 'a')), nullptr);
    close(out[1]);
  }
  late_reader.join();
  close(out[0]);
  EXPECT_EQ(got.size(), kAnswer);

  int in[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(fcntl(in[0], F_SETFL, fcntl(in[0], F_GETFL) | O_NONBLOCK), 0);
  std::thread late_writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(write(in[1], "GET / HTTP/1.1", 14), 14);
    close(in[1]);
  });
  FdReader r(in[0]);
  std::string request;
  EXPECT_EQ(ReadAll(r, request), nullptr);
  late_writer.join();
  close(in[0]);
  EXPECT_EQ(request, "GET / HTTP/1.1");
}

TEST(StreamTest, EofErrorsHaveTheirTexts) {
  EXPECT_EQ(ErrEOF()->Error(), "EOF");
  EXPECT_EQ(ErrUnexpectedEOF()->Error(), "unexpected EOF");
}

}  // namespace
}  // namespace perfplugin::stream
