/*
 * Implements the three request bodies behind the factory functions. Each reads from the shared
 * BufferedReader and keeps its first error in err_, to return on every later call. ChunkedBody is
 * a small state machine: left_ counts the bytes left in the current chunk, check_end_ marks that
 * its CR LF is still owed, and a left_ of zero means a size line comes next. Reaching the final
 * chunk reads the trailer and stores ErrEOF() as err_, which ends the body.
 */
#include "pluginlib/plugin/protocol/http/request_body.h"

#include <algorithm>
#include <string>

#include "pluginlib/plugin/protocol/http/header_section.h"

namespace perfplugin::http {
namespace {

constexpr std::size_t kMaxChunkLine = 4096;

class EmptyBody final : public stream::Reader {
 public:
  stream::ReadResult Read(char*, std::size_t) override { return {0, stream::ErrEOF()}; }
};

class LengthBody final : public stream::Reader {
 public:
  LengthBody(std::shared_ptr<BufferedReader> r, std::uint64_t length)
      : r_(std::move(r)), left_(length) {}

  stream::ReadResult Read(char* buf, std::size_t len) override {
    if (err_) return {0, err_};
    if (left_ == 0) return {0, stream::ErrEOF()};
    if (len == 0) return {0, nullptr};
    // Never asks for more than the body has left, so bytes after the body stay in the shared
    // reader.
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(len, left_));
    stream::ReadResult res = r_->Read(buf, want);
    left_ -= res.n;
    // With 5 bytes declared and only 3 present, the caller gets the 3 bytes and then "unexpected
    // EOF" instead of a normal end.
    if (res.err == stream::ErrEOF() && left_ > 0) res.err = stream::ErrUnexpectedEOF();
    if (res.err) err_ = res.err;
    return res;
  }

 private:
  std::shared_ptr<BufferedReader> r_;
  std::uint64_t left_;
  Error err_;
};

const Error& ErrLineTooLong() {
  static const Error err = NewError("header line too long");
  return err;
}

class ChunkedBody final : public stream::Reader {
 public:
  explicit ChunkedBody(std::shared_ptr<BufferedReader> r) : r_(std::move(r)) {}

  stream::ReadResult Read(char* buf, std::size_t len) override {
    std::size_t n = 0;
    while (err_ == nullptr) {
      if (check_end_) {
        // Hand out what we have rather than wait for the chunk's CR LF.
        if (n > 0 && r_->Buffered() < 2) break;
        CheckChunkEnd();
        continue;
      }
      if (left_ == 0) {
        // A new size line is parsed within this call only when it is wholly buffered, so bytes
        // already copied are not held back waiting for more input.
        if (n > 0 && !ChunkHeaderBuffered()) break;
        BeginChunk();
        continue;
      }
      if (n == len) break;
      std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(len - n, left_));
      stream::ReadResult res = r_->Read(buf + n, want);
      n += res.n;
      left_ -= res.n;
      if (res.err == stream::ErrEOF()) res.err = stream::ErrUnexpectedEOF();
      err_ = res.err;
      if (left_ == 0 && err_ == nullptr) check_end_ = true;
    }
    return {n, err_};
  }

 private:
  void CheckChunkEnd() {
    char crlf[2];
    std::size_t got = 0;
    // Loops over short reads; the read fails only when fewer than 2 bytes have arrived and the
    // read brought an error.
    while (got < 2) {
      stream::ReadResult res = r_->Read(crlf + got, 2 - got);
      got += res.n;
      if (got < 2 && res.err) {
        err_ = res.err == stream::ErrEOF() ? stream::ErrUnexpectedEOF() : res.err;
        return;
      }
    }
    // Exactly CR LF is required: a bare LF after the data is refused.
    if (crlf[0] != '\r' || crlf[1] != '\n') {
      err_ = NewError("malformed chunked encoding");
      return;
    }
    check_end_ = false;
  }

  bool ChunkHeaderBuffered() {
    std::size_t n = r_->Buffered();
    return n > 0 && r_->Peek(n).data.find('\n') != std::string_view::npos;
  }

  void BeginChunk() {
    BufferedReader::Slice s = r_->ReadSlice('\n');
    if (s.err) {
      if (s.err == stream::ErrEOF()) {
        err_ = stream::ErrUnexpectedEOF();
      } else if (s.err == ErrBufferFull()) {
        err_ = ErrLineTooLong();
      } else {
        err_ = s.err;
      }
      return;
    }
    // The length includes the line feed: "1;" plus 4092 bytes plus CR LF is 4096 bytes and is
    // refused, while one byte fewer passes.
    if (s.data.size() >= kMaxChunkLine) {
      err_ = ErrLineTooLong();
      return;
    }
    std::string_view line = s.data;
    // Trailing blanks and CR come off the whole line before the cut at ";", so a blank before ";"
    // or before the digits stays and is an invalid byte.
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r' ||
                             line.back() == '\n')) {
      line.remove_suffix(1);
    }
    line = line.substr(0, line.find(';'));
    if (line.empty()) {
      // No digits at all is no size, least of all the final chunk's.
      err_ = NewError("invalid byte in chunk length");
      return;
    }
    std::uint64_t size = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
      char c = line[i];
      unsigned digit;
      if (c >= '0' && c <= '9') {
        digit = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        digit = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        digit = c - 'A' + 10;
      } else {
        err_ = NewError("invalid byte in chunk length");
        return;
      }
      // The check comes after the digit is validated, so a hexadecimal 17th byte reports "too
      // large". Sixteen digits fit in 64 bits, so the shift cannot overflow.
      if (i == 16) {
        err_ = NewError("http chunk length too large");
        return;
      }
      size = size << 4 | digit;
    }
    left_ = size;
    // On success the trailer call returns ErrEOF(), which as err_ ends the body for this and every
    // later read.
    if (size == 0) err_ = ReadTrailer();
  }

  // After the final chunk: the trailer lines and the empty line. Returns
  // ErrEOF() when they are complete.
  Error ReadTrailer() {
    static const Error errTrailerEOF = NewError("http: unexpected EOF reading trailer");
    BufferedReader::Slice p = r_->Peek(2);
    // When the empty line comes at once, the body ends without a header pass. Only those two bytes
    // are taken, and what follows stays in the reader.
    if (p.data == "\r\n") {
      r_->Discard(2);
      return stream::ErrEOF();
    }
    // Input that ends here, or after a lone CR, has no complete empty line.
    if (p.data.size() < 2) return errTrailerEOF;
    protocol::Headers trailer;
    Error err = ReadHeaderSection(*r_, trailer);
    if (err == stream::ErrEOF() || err == stream::ErrUnexpectedEOF()) return errTrailerEOF;
    return err ? err : stream::ErrEOF();
  }

  std::shared_ptr<BufferedReader> r_;
  std::uint64_t left_ = 0;
  bool check_end_ = false;
  Error err_;
};

}  // namespace

std::shared_ptr<stream::Reader> NewEmptyBody() { return std::make_shared<EmptyBody>(); }

std::shared_ptr<stream::Reader> NewLengthBody(std::shared_ptr<BufferedReader> r,
                                              std::uint64_t length) {
  return std::make_shared<LengthBody>(std::move(r), length);
}

std::shared_ptr<stream::Reader> NewChunkedBody(std::shared_ptr<BufferedReader> r) {
  return std::make_shared<ChunkedBody>(std::move(r));
}

}  // namespace perfplugin::http
