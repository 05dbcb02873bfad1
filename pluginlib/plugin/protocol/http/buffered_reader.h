// A buffered reader over a byte stream: the request reader takes lines and
// peeks at what comes next through it, and the request body is read through
// the same buffer afterwards.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pluginlib/exception/error.h"
#include "pluginlib/stream/stream.h"

namespace perfplugin::http {

// The buffer filled before the wanted byte was found: text "buffer full".
const Error& ErrBufferFull();

// BufferedReader
//
// Reads from `src` in pieces as large as its buffer and hands the bytes out
// as asked. An error of `src` is handed out once, after the bytes read before
// it; the next call asks `src` again. Not for use from two threads.
class BufferedReader final : public stream::Reader {
 public:
  static constexpr std::size_t kDefaultSize = 4096;

  explicit BufferedReader(std::shared_ptr<stream::Reader> src, std::size_t size = kDefaultSize);

  std::size_t Size() const { return buf_.size(); }
  // The bytes that can be taken without reading from `src`.
  std::size_t Buffered() const { return w_ - r_; }

  // Buffered bytes first; with an empty buffer, at most one read of `src`.
  stream::ReadResult Read(char* buf, std::size_t len) override;

  struct Slice {
    std::string_view data;  // points into the buffer: valid until the next call
    Error err;
  };

  // Takes the bytes through the next `delim`, which ends data, and no error.
  // When the buffer fills first: all of it and ErrBufferFull(). When `src`
  // ends or fails first: the bytes left and that error.
  Slice ReadSlice(char delim);

  // The next `n` bytes without taking them. Fewer come back only with an
  // error: that of `src`, or ErrBufferFull() when `n` exceeds the buffer.
  Slice Peek(std::size_t n);

  // Takes `n` buffered bytes. REQUIRES: n <= Buffered().
  void Discard(std::size_t n) { r_ += n; }

 private:
  void Fill();
  Error TakeError();

  std::shared_ptr<stream::Reader> src_;
  std::vector<char> buf_;
  std::size_t r_ = 0, w_ = 0;
  Error err_;
};

// ReadLine()
//
// Reads one line of any length into `line`: the bytes up to the next line
// feed, without it and without a carriage return just before it. Fails with
// the error of the stream: ErrEOF() when it ends before the first byte,
// ErrUnexpectedEOF() when it ends after some bytes but before the line feed.
[[nodiscard]] Error ReadLine(BufferedReader& r, std::string& line);

}  // namespace perfplugin::http
