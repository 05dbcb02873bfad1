/*
 * Defines the shared EOF errors, the drain and copy loops over any Reader, and the in-memory
 * string reader and writer.
 */
#include "pluginlib/stream/stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace perfplugin::stream {

const Error& ErrEOF() {
  // Built once and returned by reference, so callers can compare errors against it by identity.
  static const Error err = NewError("EOF");
  return err;
}

const Error& ErrUnexpectedEOF() {
  static const Error err = NewError("unexpected EOF");
  return err;
}

Error ErrnoError(std::string_view what, int e) {
  std::string msg(what);
  msg += ": ";
  msg += std::strerror(e);
  return NewError(std::move(msg));
}

Error ReadAll(Reader& r, std::string& out) {
  char buf[32 * 1024];
  for (;;) {
    ReadResult res = r.Read(buf, sizeof buf);
    // Appended before the error is checked because a read may return bytes together with an error.
    out.append(buf, res.n);
    if (res.err == ErrEOF()) return nullptr;
    if (res.err) return res.err;
  }
}

Error Copy(Writer& dst, Reader& src) {
  char buf[32 * 1024];
  for (;;) {
    ReadResult res = src.Read(buf, sizeof buf);
    if (res.n > 0) {
      if (Error err = dst.Write(std::string_view(buf, res.n))) return err;
    }
    if (res.err == ErrEOF()) return nullptr;
    if (res.err) return res.err;
  }
}

ReadResult StringReader::Read(char* buf, std::size_t len) {
  // Once the text is used up, every call returns the end; a zero len with text left returns {0,
  // nullptr}.
  if (pos_ >= data_.size()) return {0, ErrEOF()};
  std::size_t n = std::min(len, data_.size() - pos_);
  std::memcpy(buf, data_.data() + pos_, n);
  pos_ += n;
  return {n, nullptr};
}

Error StringWriter::Write(std::string_view data) {
  data_.append(data);
  return nullptr;
}

}  // namespace perfplugin::stream
