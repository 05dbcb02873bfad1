#include <windows.h>

#include "pluginlib/pluginUtils/standard_io.h"
#include "pluginlib/stream/handle_stream_windows.h"

namespace perfplugin::pluginUtils {
namespace {

// A standard handle the process may lack (started without one): it then
// reads as an empty input and takes writes without keeping them, like the
// null device; no file of the program ever stands in for it.
HANDLE Standard(DWORD which) {
  HANDLE h = GetStdHandle(which);
  return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

// Reads the handle that is standard input at the time of each read.
class StdinReader final : public stream::Reader {
 public:
  stream::ReadResult Read(char* buf, std::size_t len) override {
    HANDLE h = Standard(STD_INPUT_HANDLE);
    if (h == nullptr) return {0, stream::ErrEOF()};
    return stream::HandleReader(h).Read(buf, len);
  }
};

class StdoutWriter final : public stream::Writer {
 public:
  Error Write(std::string_view data) override {
    HANDLE h = Standard(STD_OUTPUT_HANDLE);
    if (h == nullptr) return nullptr;
    return stream::HandleWriter(h).Write(data);
  }
};

}  // namespace

std::shared_ptr<stream::Reader> StandardIOReaderImpl::GetReader() const {
  static const auto stdinReader = std::make_shared<StdinReader>();
  return stdinReader;
}

std::shared_ptr<stream::Writer> StandardIOWriterImpl::GetWriter() const {
  static const auto stdoutWriter = std::make_shared<StdoutWriter>();
  return stdoutWriter;
}

}  // namespace perfplugin::pluginUtils
