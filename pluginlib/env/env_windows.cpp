#include <windows.h>

#include "pluginlib/clar/os_args.h"
#include "pluginlib/env/env.h"
#include "pluginlib/env/env_internal.h"
#include "pluginlib/stream/handle_stream_windows.h"
#include "pluginlib/textutil/utf16.h"

namespace perfplugin::env {
namespace {

// Calls `get(buffer, size)`, a Win32 call that answers the length it needs
// when the buffer is too small, until the text fits. 0 with GetLastError
// set is a failure.
template <typename Get>
Result<std::wstring> GrowingCall(const char* what, Get get) {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD n = get(buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0 && GetLastError() != ERROR_SUCCESS) return stream::LastError(what);
    if (n < buf.size()) {
      buf.resize(n);
      return buf;
    }
    // Too small: n is the size needed (with the terminator), or for
    // GetModuleFileNameW the size given.
    buf.resize(n > buf.size() ? n : buf.size() * 2);
  }
}

bool IsSeparator(wchar_t c) { return c == L'/' || c == L'\\'; }

}  // namespace

Result<std::string> ExeDir() {
  std::string word = clar::SplitCommandLine(textutil::Narrow(GetCommandLineW()))[0];
  if (word.empty()) {
    Result<std::wstring> file = GrowingCall("GetModuleFileName", [](wchar_t* b, DWORD n) {
      return GetModuleFileNameW(nullptr, b, n);
    });
    if (!file.ok()) return ExeDirError(file.error());
    word = textutil::Narrow(*file);
  }
  return ExeDirOf(word);
}

Result<std::string> ExeDirOf(std::string_view programPath) {
  std::wstring path = textutil::Widen(programPath);
  // The directory part: up to the last separator, or the drive of "C:prog".
  std::size_t end = path.size();
  while (end > 0 && !IsSeparator(path[end - 1]) && path[end - 1] != L':') --end;
  std::wstring dir = path.substr(0, end);
  if (dir.empty()) dir = L".";
  Result<std::wstring> full = GrowingCall("GetFullPathName", [&](wchar_t* b, DWORD n) {
    return GetFullPathNameW(dir.c_str(), n, b, nullptr);
  });
  if (!full.ok()) return ExeDirError(full.error());
  std::wstring out = *full;
  // No trailing separator, except the one of a drive's root ("C:\").
  while (out.size() > 3 && IsSeparator(out.back()) && out[out.size() - 2] != L':') out.pop_back();
  return textutil::Narrow(out);
}

std::optional<std::string> GetVariable(const std::string& name) {
  const std::wstring wide = textutil::Widen(name);
  Result<std::wstring> value = GrowingCall("GetEnvironmentVariable", [&](wchar_t* b, DWORD n) {
    return GetEnvironmentVariableW(wide.c_str(), b, n);
  });
  if (!value.ok()) return std::nullopt;
  return textutil::Narrow(*value);
}

}  // namespace perfplugin::env
