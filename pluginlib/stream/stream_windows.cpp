/*
 * Wraps Win32 handles as a reader and a writer, and turns Win32 error codes into error values that
 * carry the system's message text. Read makes a single ReadFile call. It maps a broken pipe,
 * handle end-of-file or a zero-byte read to the end-of-file error. Write keeps calling WriteFile
 * until every byte is out. SystemError builds the failure text for both, and LastError feeds it
 * the calling thread's last error code.
 */
#include <algorithm>
#include <climits>
#include <string>

#include "pluginlib/stream/handle_stream_windows.h"
#include "pluginlib/textutil/utf16.h"

namespace perfplugin::stream {
namespace {

// One call moves at most this much; WriteFile and ReadFile count in DWORD.
constexpr std::size_t kMaxChunk = 1u << 30;

}  // namespace

ReadResult HandleReader::Read(char* buf, std::size_t len) {
  if (len == 0) return {0, nullptr};
  DWORD got = 0;
  // The cap keeps the cast to DWORD from cutting a length of 4 GiB or more. A short read is
  // returned as it is, so callers loop for more.
  if (!ReadFile(h_, buf, static_cast<DWORD>(std::min(len, kMaxChunk)), &got, nullptr)) {
    const DWORD e = GetLastError();
    // A pipe whose other end has closed and the end of a file both count as the end of the stream,
    // not as a failure.
    if (e == ERROR_BROKEN_PIPE || e == ERROR_HANDLE_EOF) return {0, ErrEOF()};
    return {0, SystemError("read", e)};
  }
  if (got == 0) return {0, ErrEOF()};
  return {got, nullptr};
}

Error HandleWriter::Write(std::string_view data) {
  while (!data.empty()) {
    DWORD put = 0;
    // Each pass writes at most kMaxChunk bytes. remove_prefix drops only the count reported as
    // written, and the loop sends the rest.
    if (!WriteFile(h_, data.data(), static_cast<DWORD>(std::min(data.size(), kMaxChunk)), &put,
                   nullptr)) {
      return LastError("write");
    }
    data.remove_prefix(put);
  }
  return nullptr;
}

Error SystemError(std::string_view what, DWORD code) {
  std::string msg(what);
  msg += ": ";
  wchar_t* text = nullptr;
  const DWORD units = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPWSTR>(&text), 0,
      nullptr);
  if (units == 0) {
    // With no system text, the message is the operation name, ": error " and the decimal code.
    msg += "error " + std::to_string(code);
  } else {
    std::wstring_view w(text, units);
    // Trailing CR, LF and blanks are cut so the system text ends the one-line message cleanly.
    while (!w.empty() && (w.back() == L'\n' || w.back() == L'\r' || w.back() == L' '))
      w.remove_suffix(1);
    msg += textutil::Narrow(w);
    // FORMAT_MESSAGE_ALLOCATE_BUFFER made FormatMessageW allocate `text`, so it is freed with
    // LocalFree, after Narrow has copied it.
    LocalFree(text);
  }
  return NewError(std::move(msg));
}

Error LastError(std::string_view what) { return SystemError(what, GetLastError()); }

}  // namespace perfplugin::stream
