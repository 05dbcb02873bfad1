// Byte streams: the readers and writers that requests, responses, log files
// and child processes move bytes through.
//
// Reader::Read follows one contract everywhere: it fills up to `len` bytes and
// returns how many it placed (`n`) with an error; n > 0 may come together with
// an error, and the end of a stream is {0, ErrEOF()}. Callers compare the EOF
// errors by identity (`err == ErrEOF()`).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "pluginlib/exception/error.h"

namespace perfplugin::stream {

// The end of a stream: text "EOF".
const Error& ErrEOF();
// A stream that ended before a complete unit: text "unexpected EOF".
const Error& ErrUnexpectedEOF();

struct ReadResult {
  std::size_t n = 0;
  Error err;
};

class Reader {
 public:
  virtual ~Reader() = default;
  virtual ReadResult Read(char* buf, std::size_t len) = 0;
};

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes all of `data` or returns the error that stopped it.
  [[nodiscard]] virtual Error Write(std::string_view data) = 0;
};

class Closer {
 public:
  virtual ~Closer() = default;
  [[nodiscard]] virtual Error Close() = 0;
};

class ReadCloser : public Reader, public Closer {};

// ReadAll()
//
// Appends everything `r` yields to `out` until its end. Returns null at the
// end of the stream, or the first other error (bytes read before it stay in
// `out`).
[[nodiscard]] Error ReadAll(Reader& r, std::string& out);

// Copy()
//
// Writes everything `src` yields to `dst` in pieces of at most 32 KiB.
// Returns the first read or write error (null at the end of `src`).
[[nodiscard]] Error Copy(Writer& dst, Reader& src);

// StringReader
//
// Yields the bytes of a text it owns, then the end.
class StringReader final : public Reader {
 public:
  explicit StringReader(std::string data) : data_(std::move(data)) {}
  ReadResult Read(char* buf, std::size_t len) override;

 private:
  std::string data_;
  std::size_t pos_ = 0;
};

// StringWriter
//
// Appends every write to a text it owns. Never fails.
class StringWriter final : public Writer {
 public:
  Error Write(std::string_view data) override;
  const std::string& str() const { return data_; }

 private:
  std::string data_;
};

// FdReader / FdWriter
//
// A file descriptor that the caller keeps open (standard input and output;
// POSIX only). Interrupted system calls are retried, and a descriptor that
// is non-blocking is waited for rather than failed; other failures are
// errors with the operating system's message.
class FdReader final : public Reader {
 public:
  explicit FdReader(int fd) : fd_(fd) {}
  ReadResult Read(char* buf, std::size_t len) override;

 private:
  int fd_;
};

class FdWriter final : public Writer {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  Error Write(std::string_view data) override;

 private:
  int fd_;
};

// An error whose text is `what`, ": " and the message of the errno value `e`.
Error ErrnoError(std::string_view what, int e);

}  // namespace perfplugin::stream
