// Helpers shared by this module's tests.
#pragma once

#include <algorithm>
#include <memory>
#include <string>

#include "pluginlib/exception/error.h"
#include "pluginlib/stream/stream.h"

namespace perfplugin::http::testing {

// Yields its text in pieces of at most `step` bytes, then the end.
class PieceReader final : public stream::Reader {
 public:
  PieceReader(std::string data, std::size_t step) : data_(std::move(data)), step_(step) {}
  stream::ReadResult Read(char* buf, std::size_t len) override {
    if (pos_ >= data_.size()) return {0, stream::ErrEOF()};
    std::size_t n = std::min({len, step_, data_.size() - pos_});
    data_.copy(buf, n, pos_);
    pos_ += n;
    return {n, nullptr};
  }

 private:
  std::string data_;
  std::size_t step_;
  std::size_t pos_ = 0;
};

// Everything `r` yields and the text of the error that ended it ("EOF" at
// a clean end).
struct Drained {
  std::string data;
  std::string err;
};

inline Drained Drain(stream::Reader& r) {
  Drained d;
  char buf[7];  // small, so that reads cross chunk boundaries
  for (;;) {
    stream::ReadResult res = r.Read(buf, sizeof buf);
    d.data.append(buf, res.n);
    if (res.err) {
      d.err = res.err->Error();
      return d;
    }
  }
}

}  // namespace perfplugin::http::testing
