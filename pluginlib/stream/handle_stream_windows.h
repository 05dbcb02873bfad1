// Byte streams over Windows handles (Windows builds only): files, pipes and
// consoles opened with the Win32 calls, and the text of a Win32 error.
#pragma once

#include <windows.h>

#include <string_view>

#include "pluginlib/stream/stream.h"

namespace perfplugin::stream {

// HandleReader / HandleWriter
//
// A handle that the caller keeps open. The end of a file and a pipe whose
// writer has gone (ERROR_BROKEN_PIPE) read as the end of the stream; other
// failures are "read: <message>" and "write: <message>". Bytes pass
// unchanged: there is no text mode.
class HandleReader final : public Reader {
 public:
  explicit HandleReader(HANDLE h) : h_(h) {}
  ReadResult Read(char* buf, std::size_t len) override;

 private:
  HANDLE h_;
};

class HandleWriter final : public Writer {
 public:
  explicit HandleWriter(HANDLE h) : h_(h) {}
  Error Write(std::string_view data) override;

 private:
  HANDLE h_;
};

// SystemError()
//
// An error whose text is `what`, ": " and the system's message for the
// Win32 error `code` (its final line break removed); "<what>: error <code>"
// when the system has no message for it.
Error SystemError(std::string_view what, DWORD code);

// LastError()
//
// SystemError of GetLastError(): call it right after the failed call.
Error LastError(std::string_view what);

}  // namespace perfplugin::stream
