#include "pluginlib/stream/stream.h"

#include <gtest/gtest.h>
#include <unistd.h>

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

TEST(StreamTest, EofErrorsHaveTheirTexts) {
  EXPECT_EQ(ErrEOF()->Error(), "EOF");
  EXPECT_EQ(ErrUnexpectedEOF()->Error(), "unexpected EOF");
}

}  // namespace
}  // namespace perfplugin::stream
