/*
 * Wraps a stream::Reader in a buffer of at least 16 bytes, whose unread bytes lie between r_ and
 * w_. A source error waits in err_ until the buffered bytes are used up. Read copies from the
 * buffer, or reads straight from the source when the buffer is empty and the request is large.
 * ReadSlice and Peek call Fill, which moves the unread bytes to the front and reads again.
 * ReadLine joins slices into one line without its line ending.
 */
#include "pluginlib/plugin/protocol/http/buffered_reader.h"

#include <algorithm>
#include <cstring>

namespace perfplugin::http {

const Error& ErrBufferFull() {
  // A single shared error object, so callers can compare by identity, as ReadLine does.
  static const Error err = NewError("buffer full");
  return err;
}

BufferedReader::BufferedReader(std::shared_ptr<stream::Reader> src, std::size_t size)
    : src_(std::move(src)), buf_(std::max<std::size_t>(size, 16)) {}

Error BufferedReader::TakeError() {
  Error err = std::move(err_);
  err_ = nullptr;
  return err;
}

void BufferedReader::Fill() {
  // Moving the unread bytes to the front makes room at the end for the next read.
  if (r_ > 0) {
    std::memmove(buf_.data(), buf_.data() + r_, w_ - r_);
    w_ -= r_;
    r_ = 0;
  }
  // A source that keeps returning nothing would spin forever.
  for (int i = 0; i < 100; ++i) {
    stream::ReadResult res = src_->Read(buf_.data() + w_, buf_.size() - w_);
    // Bytes that arrive with an error are kept; the error waits in err_ until they have been
    // consumed.
    w_ += res.n;
    if (res.err) {
      err_ = res.err;
      return;
    }
    if (res.n > 0) return;
  }
  err_ = NewError("multiple Read calls return no data or error");
}

stream::ReadResult BufferedReader::Read(char* buf, std::size_t len) {
  // A zero-length read reports a pending error only when nothing is left in the buffer.
  if (len == 0) return {0, Buffered() > 0 ? nullptr : TakeError()};
  if (r_ == w_) {
    if (err_) return {0, TakeError()};
    if (len >= buf_.size()) {
      // Nothing buffered and a large read: skip the copy.
      stream::ReadResult res = src_->Read(buf, len);
      return res;
    }
    r_ = w_ = 0;
    stream::ReadResult res = src_->Read(buf_.data(), buf_.size());
    w_ = res.n;
    err_ = res.err;
    // A read that returned no bytes reports its error at once; if it brought bytes, the error
    // stays until those are taken.
    if (res.n == 0) return {0, TakeError()};
  }
  std::size_t n = std::min(len, w_ - r_);
  std::memcpy(buf, buf_.data() + r_, n);
  r_ += n;
  return {n, nullptr};
}

BufferedReader::Slice BufferedReader::ReadSlice(char delim) {
  std::size_t scanned = 0;
  for (;;) {
    const char* start = buf_.data() + r_;
    // Only bytes not scanned before are searched, so a long line is not rescanned after each Fill.
    if (const void* hit = std::memchr(start + scanned, delim, w_ - r_ - scanned)) {
      std::size_t n = static_cast<const char*>(hit) - start + 1;
      r_ += n;
      return {std::string_view(start, n), nullptr};
    }
    if (err_) {
      std::string_view rest(start, w_ - r_);
      r_ = w_;
      return {rest, TakeError()};
    }
    // Buffered() can reach the buffer size only when r_ is 0, so the slice is the whole buffer
    // from its start.
    if (Buffered() >= buf_.size()) {
      r_ = w_;
      return {std::string_view(buf_.data(), buf_.size()), ErrBufferFull()};
    }
    scanned = w_ - r_;
    Fill();
  }
}

BufferedReader::Slice BufferedReader::Peek(std::size_t n) {
  while (Buffered() < n && Buffered() < buf_.size() && err_ == nullptr) Fill();
  // A request larger than the buffer can never be met.
  if (n > buf_.size()) return {std::string_view(buf_.data() + r_, Buffered()), ErrBufferFull()};
  if (Buffered() < n) {
    Error err = TakeError();
    return {std::string_view(buf_.data() + r_, Buffered()), err ? err : ErrBufferFull()};
  }
  return {std::string_view(buf_.data() + r_, n), nullptr};
}

Error ReadLine(BufferedReader& r, std::string& line) {
  line.clear();
  bool any = false;
  for (;;) {
    BufferedReader::Slice s = r.ReadSlice('\n');
    line.append(s.data);
    any = any || !s.data.empty();
    // A full buffer holds only part of the line, so the loop keeps appending slices.
    if (s.err == ErrBufferFull()) continue;
    if (s.err) {
      // Every line ends at a line feed: bytes without one are a cut line.
      if (any && s.err == stream::ErrEOF()) return stream::ErrUnexpectedEOF();
      return s.err;
    }
    // Drops the line feed that ended the slice, and a carriage return before it, so both "\n" and
    // "\r\n" endings are accepted.
    line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return nullptr;
  }
}

}  // namespace perfplugin::http
