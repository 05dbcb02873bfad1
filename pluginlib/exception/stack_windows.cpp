#include "pluginlib/exception/stack_windows.h"

#include <windows.h>
// After windows.h.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>
#include <vector>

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
// A frame reads "unknown:0" exactly where:
//   - its address lies outside the loaded image that holds this code: the
//     frames of system DLLs, of any other DLL and, under Wine, those below
//     mainCRTStartup (see FindSymbolImage);
//   - the image's file has no debug information for the address;
//   - the image's file cannot be opened or read, or its headers give no
//     ImageBase (see FileImageBase): every frame then;
//   - the file at the image's path when the first frame is printed is not
//     the loaded image: its headers differ from the loaded ones in more than
//     ImageBase (the program was updated during the run, the running file
//     renamed aside and another put at its path; see LoadedImageFileBase):
//     every frame then, rather than names from another image;
//   - the narrow open cannot reach the file (every frame then), which
//     happens exactly for these paths:
//     - a path with a character outside the ANSI code page in a component
//       that has no short name (on a volume with 8.3 names switched off, the
//       default for a volume other than the system's formatted by Windows 8,
//       Server 2012 or later; in a folder made while they were off; on a file
//       system that keeps none, such as ReFS; on a share whose server reports
//       none), or whose short name itself holds a character outside the ANSI
//       code page (short names are made in the OEM code page);
//     - a path whose forms in the ANSI code page, long and short, are both
//       MAX_PATH characters or longer.
// Where the image was loaded plays no part.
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

namespace {

// `n` bytes at `offset` of the file, all of them or none.
bool ReadAt(HANDLE file, std::uint64_t offset, unsigned char* out, DWORD n) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  return ReadFile(file, out, n, &got, &at) && got == n;
}

// The little-endian number of `n` bytes (at most 8) at `p`.
std::uint64_t LittleEndian(const unsigned char* p, int n) {
  std::uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// The path of `module`'s file.
std::optional<std::wstring> ModulePath(HMODULE module) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return std::nullopt;
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    // Cut short (n is the buffer's size): a larger buffer, up to the longest
    // path there is.
    if (path.size() >= kLongestPath) return std::nullopt;
    path.resize(std::min<std::size_t>(path.size() * 2, kLongestPath));
  }
}

// The file at `path`, open for reading. Shared every way: reading it must not
// keep the program's file from being renamed or replaced.
HANDLE OpenToRead(const std::wstring& path) {
  return CreateFileW(path.c_str(), GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// An image's base is a non-zero multiple of 64 KiB.
bool ValidImageBase(std::uint64_t base) { return base != 0 && base % 0x10000 == 0; }

// From the file, not from the loaded headers: a loader that relocates the
// image may write the new base into those.
std::optional<std::uint64_t> ImageBaseOf(HANDLE file) {
  // The DOS header: "MZ", and at 0x3C the offset of the PE headers.
  unsigned char dos[64];
  // The PE headers up to the end of ImageBase: "PE\0\0", the file header
  // (SizeOfOptionalHeader at 16) and the optional header (Magic at 0;
  // ImageBase at 24, 8 bytes, in PE32+ and at 28, 4 bytes, in PE32).
  constexpr DWORD kFileHeader = 4, kOptionalHeader = kFileHeader + 20, kNeeded = 32;
  unsigned char pe[kOptionalHeader + kNeeded];
  std::optional<std::uint64_t> base;
  if (ReadAt(file, 0, dos, sizeof dos) && dos[0] == 'M' && dos[1] == 'Z') {
    const std::uint64_t pe_at = LittleEndian(dos + 0x3C, 4);
    // e_lfanew is signed; the headers follow the DOS header.
    if (pe_at >= sizeof dos && pe_at <= 0x7FFFFFFF && ReadAt(file, pe_at, pe, sizeof pe) &&
        std::memcmp(pe, "PE\0\0", 4) == 0 &&
        LittleEndian(pe + kFileHeader + 16, 2) >= kNeeded) {
      const unsigned char* optional = pe + kOptionalHeader;
      const std::uint64_t magic = LittleEndian(optional, 2);
      if (magic == 0x20B) base = LittleEndian(optional + 24, 8);
      if (magic == 0x10B) base = LittleEndian(optional + 28, 4);
    }
  }
  if (base && !ValidImageBase(*base)) return std::nullopt;
  return base;
}

// More than the headers of any image a linker writes (a page or two: the DOS
// header and stub, the PE headers, at most 96 sections of 40 bytes).
constexpr std::uint64_t kMostHeaderBytes = 64 * 1024;

// The ImageBase the file gives when it begins with the headers of the image
// loaded at `loaded`, from the DOS header to the end of the section table,
// byte for byte but for ImageBase, the one field a loader rewrites there.
// Their length is the loaded headers' own, so one bounded read decides, and
// the base comes from the same bytes that were compared.
std::optional<std::uint64_t> BaseOfLoadedImageFile(HANDLE file, const unsigned char* loaded) {
  // The loaded image holds this code, so it is of this program's own kind
  // (PE32+ or PE32): the native header types fit it.
  const auto nt_at = static_cast<std::uint32_t>(
      reinterpret_cast<const IMAGE_DOS_HEADER*>(loaded)->e_lfanew);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(loaded + nt_at);
  const std::uint64_t end = std::uint64_t{nt_at} + offsetof(IMAGE_NT_HEADERS, OptionalHeader) +
                            nt->FileHeader.SizeOfOptionalHeader +
                            std::uint64_t{nt->FileHeader.NumberOfSections} *
                                sizeof(IMAGE_SECTION_HEADER);
  const std::uint64_t base_at = std::uint64_t{nt_at} +
                                offsetof(IMAGE_NT_HEADERS, OptionalHeader) +
                                offsetof(IMAGE_OPTIONAL_HEADER, ImageBase);
  constexpr int kBaseSize = sizeof nt->OptionalHeader.ImageBase;
  const std::uint64_t base_end = base_at + kBaseSize;
  // Past SizeOfHeaders the loaded image no longer holds the file's bytes.
  if (end > nt->OptionalHeader.SizeOfHeaders || end > kMostHeaderBytes || base_end > end)
    return std::nullopt;
  std::vector<unsigned char> bytes(static_cast<std::size_t>(end));
  if (!ReadAt(file, 0, bytes.data(), static_cast<DWORD>(end)) ||
      std::memcmp(bytes.data(), loaded, static_cast<std::size_t>(base_at)) != 0 ||
      std::memcmp(bytes.data() + base_end, loaded + base_end,
                  static_cast<std::size_t>(end - base_end)) != 0)
    return std::nullopt;
  const std::uint64_t base = LittleEndian(bytes.data() + base_at, kBaseSize);
  if (!ValidImageBase(base)) return std::nullopt;
  return base;
}

}  // namespace

std::optional<std::uint64_t> FileImageBase(const std::wstring& path) {
  const HANDLE file = OpenToRead(path);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  const std::optional<std::uint64_t> base = ImageBaseOf(file);
  CloseHandle(file);
  return base;
}

std::optional<std::uint64_t> LoadedImageFileBase(const std::wstring& path, const void* loaded) {
  const HANDLE file = OpenToRead(path);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  const std::optional<std::uint64_t> base =
      BaseOfLoadedImageFile(file, static_cast<const unsigned char*>(loaded));
  CloseHandle(file);
  return base;
}

// The image is the one that holds this code: the executable, or a DLL that
// links this module. libbacktrace fails on Windows without a name ("executable
// file is not COFF"); with one, it opens that name (see NarrowOpenPath) and
// looks addresses up at the ImageBase written in the file, adding no load
// offset. A host loads a relocatable image (DYNAMIC_BASE) elsewhere, so each
// address is moved back by the distance before the look-up. The file is read
// at the first printed frame, by its path, so it must still be the image
// that runs.
std::optional<SymbolImage> FindSymbolImage() {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(&FindSymbolImage), &module))
    return std::nullopt;
  // The module handle is where the image was loaded; its size is the loaded
  // headers' own (a relocating loader rewrites only the base there). Read
  // from memory rather than with GetModuleInformation, which would import
  // K32GetModuleInformation and keep the program off systems before 7.
  const auto* loaded = reinterpret_cast<const unsigned char*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(loaded);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(loaded + dos->e_lfanew);
  const std::optional<std::wstring> path = ModulePath(module);
  if (!path) return std::nullopt;
  const std::optional<std::uint64_t> file_base = LoadedImageFileBase(*path, loaded);
  if (!file_base || *file_base > UINTPTR_MAX) return std::nullopt;
  SymbolImage image;
  image.file = NarrowOpenPath(*path);
  image.begin = reinterpret_cast<std::uintptr_t>(loaded);
  image.size = nt->OptionalHeader.SizeOfImage;
  image.shift = image.begin - static_cast<std::uintptr_t>(*file_base);
  return image;
}

}  // namespace perfplugin::exception
