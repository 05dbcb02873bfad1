#include "pluginlib/exception/stack_windows.h"

#include <windows.h>

#include <algorithm>
#include <optional>

#include "pluginlib/exception/stack.h"
#include "pluginlib/textutil/utf16.h"

namespace perfplugin::exception {
namespace {

// The longest path Windows has, in UTF-16 code units, with its terminating
// null.
constexpr DWORD kLongestPath = 32768;

// `wide` in the ANSI code page, when every character has its own code there:
// no default character put in, no "best fit" look-alike (which would name
// another file), and the bytes read back as the same text.
std::optional<std::string> AnsiLossless(const std::wstring& wide) {
  if (wide.empty() || wide.size() > kLongestPath) return std::nullopt;
  const int units = static_cast<int>(wide.size());
  // Where the ANSI code page is UTF-8 (a choice of Windows 10 and later),
  // neither the flag nor the used-default answer is allowed; the read-back
  // still decides.
  const bool utf8 = GetACP() == CP_UTF8;
  const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
  BOOL used_default = FALSE;
  const int n = WideCharToMultiByte(CP_ACP, flags, wide.data(), units, nullptr, 0, nullptr,
                                    utf8 ? nullptr : &used_default);
  if (n <= 0 || used_default) return std::nullopt;
  std::string ansi(static_cast<std::size_t>(n), '\0');
  if (WideCharToMultiByte(CP_ACP, flags, wide.data(), units, ansi.data(), n, nullptr,
                          utf8 ? nullptr : &used_default) != n ||
      used_default)
    return std::nullopt;
  const int m = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, ansi.data(), n, nullptr, 0);
  if (m <= 0) return std::nullopt;
  std::wstring back(static_cast<std::size_t>(m), L'\0');
  if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, ansi.data(), n, back.data(), m) != m ||
      back != wide)
    return std::nullopt;
  return ansi;
}

// The short (8.3) form of `path`: each component that has a short name on
// its volume is replaced by it, the others are kept as they are.
std::optional<std::wstring> ShortPath(const std::wstring& path) {
  std::wstring out(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetShortPathNameW(path.c_str(), out.data(), static_cast<DWORD>(out.size()));
    if (n == 0) return std::nullopt;
    if (n < out.size()) {
      out.resize(n);
      return out;
    }
    // Too small: n is the room needed, its null included.
    if (n > kLongestPath || out.size() == kLongestPath) return std::nullopt;
    out.resize(n);
  }
}

}  // namespace

// libbacktrace opens the file it reads the frames' names from with the C
// library's narrow open, which takes the bytes in the ANSI code page and, in
// a program without a long-path manifest (this one has none), at most
// MAX_PATH - 1 characters. So it gets, in this order:
//   1. the path itself in the ANSI code page, when it converts without loss
//      and is shorter than MAX_PATH;
//   2. else the short (8.3) path in the ANSI code page, on the same two
//      conditions;
//   3. else the first of the two that converts without loss, too long as it
//      is (a narrow open that takes long paths, as Wine's does, reaches it);
//   4. else the path in UTF-8, which no narrow open reaches (where the ANSI
//      code page is UTF-8, step 1 or 3 has taken the path already).
// The paths whose frames still read "unknown:0" are exactly these:
//   - a path with a character outside the ANSI code page in a component that
//     has no short name (on a volume with 8.3 names switched off, the default
//     for a volume other than the system's formatted by Windows 8, Server
//     2012 or later; in a folder made while they were off; on a file system
//     that keeps none, such as ReFS; on a share whose server reports none),
//     or whose short name itself holds a character outside the ANSI code
//     page (short names are made in the OEM code page);
//   - a path whose forms in the ANSI code page, long and short, are both
//     MAX_PATH characters or longer.
std::string NarrowOpenPath(const std::wstring& path) {
  std::optional<std::string> lossless;
  const auto fits = [](const std::wstring& p) { return p.size() < MAX_PATH; };
  if (std::optional<std::string> ansi = AnsiLossless(path)) {
    if (fits(path)) return *ansi;
    lossless = std::move(ansi);
  }
  if (std::optional<std::wstring> short_path = ShortPath(path); short_path && *short_path != path) {
    if (std::optional<std::string> ansi = AnsiLossless(*short_path)) {
      if (fits(*short_path)) return *ansi;
      if (!lossless) lossless = std::move(ansi);
    }
  }
  if (lossless) return *lossless;
  return textutil::Narrow(path);
}

// Without a name libbacktrace fails on Windows ("executable file is not
// COFF"); with one, it opens that name (see NarrowOpenPath).
std::string SymbolFile() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      return NarrowOpenPath(path);
    }
    // Cut short (n is the buffer's size): a larger buffer, up to the longest
    // path there is.
    if (path.size() >= kLongestPath) return {};
    path.resize(std::min<std::size_t>(path.size() * 2, kLongestPath));
  }
}

}  // namespace perfplugin::exception
