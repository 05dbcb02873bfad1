#include "pluginlib/exception/stack.h"

#include <windows.h>

#include "pluginlib/textutil/utf16.h"

namespace perfplugin::exception {

// Without a name libbacktrace fails on Windows ("executable file is not
// COFF"). It opens the file with the C library's narrow open, so a path
// outside the ANSI code page leaves the frames unnamed ("unknown:0").
std::string SymbolFile() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      return textutil::Narrow(path);
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace perfplugin::exception
