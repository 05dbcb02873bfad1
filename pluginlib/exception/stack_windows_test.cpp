// The path handed to the stack library on Windows: the C library's narrow
// open reaches the file by it, through the ANSI code page or the short path.
// Under Wine the ANSI code page follows the locale of the environment (LANG,
// LC_ALL), which the Windows build sets to C.UTF-8 for every test
// (cmake/windows.cmake): code page 1252. (In the C or POSIX locale Wine
// cannot make a file name outside ASCII at all.)
#include "pluginlib/exception/stack_windows.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>
#include <windows.h>
// After windows.h.
#include <winioctl.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "pluginlib/exception/stack.h"
#include "tests/support/support.h"

namespace perfplugin::exception {
namespace {

namespace fs = std::filesystem;

// What libbacktrace does with the name: the C library's narrow open.
bool NarrowOpens(const std::string& path) {
  const int fd = _open(path.c_str(), _O_RDONLY | _O_BINARY);
  if (fd < 0) return false;
  _close(fd);
  return true;
}

std::wstring FullPath(const fs::path& p) {
  wchar_t buf[MAX_PATH * 4];
  const DWORD n = GetFullPathNameW(p.wstring().c_str(), MAX_PATH * 4, buf, nullptr);
  return std::wstring(buf, n);
}

std::string Ansi(const std::wstring& w) {
  const int n = WideCharToMultiByte(CP_ACP, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

// Bytes outside ASCII as \xNN, for the log.
std::string Escaped(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  return out;
}

std::wstring Short(const std::wstring& w) {
  wchar_t buf[MAX_PATH * 4];
  const DWORD n = GetShortPathNameW(w.c_str(), buf, MAX_PATH * 4);
  return std::wstring(buf, n);
}

class NarrowOpenPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testsupport::MakeTempDir("stack");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // A file in a new folder named `folder`, by its full path.
  std::wstring FileIn(const char8_t* folder) {
    const fs::path d = fs::path(dir_) / fs::path(folder);
    fs::create_directory(d);
    std::ofstream(d / "plugin.exe") << "x";
    return FullPath(d / "plugin.exe");
  }

  std::string dir_;
};

TEST_F(NarrowOpenPathTest, AsciiPathIsItself) {
  const std::wstring w = FileIn(u8"bin");
  EXPECT_EQ(NarrowOpenPath(w), Ansi(w));
  EXPECT_TRUE(NarrowOpens(NarrowOpenPath(w)));
}

// A name the ANSI code page holds goes by itself; one it lacks by its short
// path. Which of the two a name takes depends on the code page.
TEST_F(NarrowOpenPathTest, NonAsciiFoldersAreReachedByTheNarrowOpen) {
  const UINT acp = GetACP();
  for (const char8_t* folder : {u8"b\u00efn", u8"\u65e5\u672c"}) {
    const std::wstring w = FileIn(folder);
    const std::string got = NarrowOpenPath(w);
    SCOPED_TRACE(reinterpret_cast<const char*>(folder));
    EXPECT_TRUE(NarrowOpens(got)) << got;
    const std::string route = got == Ansi(w)          ? "the path in the ANSI code page"
                              : got == Ansi(Short(w)) ? "the short path in the ANSI code page"
                                                      : "neither";
    std::printf("%s under ANSI code page %u: %s (%s)\n", reinterpret_cast<const char*>(folder),
                acp, route.c_str(), Escaped(got).c_str());
    EXPECT_NE(route, "neither") << got;
  }
}

// Code page 1252 (Wine's under C.UTF-8 or en_US.UTF-8): Latin letters by
// name, Japanese ones by the short path.
TEST_F(NarrowOpenPathTest, Code1252TakesLatinByNameAndJapaneseByShortPath) {
  if (GetACP() != 1252) GTEST_SKIP() << "ANSI code page " << GetACP();
  const std::wstring latin = FileIn(u8"b\u00efn");
  EXPECT_EQ(NarrowOpenPath(latin), Ansi(latin));
  EXPECT_NE(NarrowOpenPath(latin).find("\\b\xefn\\"), std::string::npos);
  const std::wstring japanese = FileIn(u8"\u65e5\u672c");
  const std::wstring short_path = Short(japanese);
  ASSERT_NE(short_path, japanese) << "no short name here";
  EXPECT_EQ(NarrowOpenPath(japanese), Ansi(short_path));
  EXPECT_TRUE(NarrowOpens(NarrowOpenPath(japanese)));
}

// The image that holds the stack code, as the stack library gets it: here
// the test program itself.
TEST(FindSymbolImageTest, IsThisProgram) {
  const std::optional<SymbolImage> image = FindSymbolImage();
  ASSERT_TRUE(image);
  EXPECT_TRUE(NarrowOpens(image->file)) << image->file;
  EXPECT_EQ(image->begin, reinterpret_cast<std::uintptr_t>(GetModuleHandleW(nullptr)));
}

std::wstring ThisProgram() {
  wchar_t buf[MAX_PATH * 4];
  const DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH * 4);
  return std::wstring(buf, n);
}

// The first `n` bytes of the file at `path` (fewer where it is shorter).
std::string Head(const fs::path& path, std::size_t n) {
  std::string out(n, '\0');
  std::ifstream in(path, std::ios::binary);
  in.read(out.data(), static_cast<std::streamsize>(n));
  out.resize(static_cast<std::size_t>(in.gcount()));
  return out;
}

// The little-endian number of `n` bytes at `at` of `b`.
std::uint64_t Number(const std::string& b, std::size_t at, int n) {
  std::uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b.at(at + i));
  return v;
}

// `b` with the `n` bytes at `at` holding `v`, little-endian.
std::string WithNumber(std::string b, std::size_t at, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b.at(at + i) = static_cast<char>((v >> (8 * i)) & 0xFF);
  return b;
}

// Where the fields of an image file's headers lie, after the PE format.
struct Layout {
  explicit Layout(const std::string& b)
      : nt(Number(b, 0x3C, 4)),
        optional(nt + 24),
        pe32plus(Number(b, optional, 2) == 0x20B),
        image_base(optional + (pe32plus ? 24 : 28)),
        base_size(pe32plus ? 8 : 4),
        sections(optional + Number(b, nt + 4 + 16, 2)),
        section_count(Number(b, nt + 4 + 2, 2)),
        size_of_headers(Number(b, optional + 60, 4)) {}
  std::size_t nt, optional;
  bool pe32plus;
  std::size_t image_base;
  int base_size;
  std::size_t sections, section_count, size_of_headers;
};

// `bytes` at the start of a new file at `path` and, when `tail` is not empty,
// `tail` at offset `tail_at`, the gap between left as a hole where the file
// system keeps holes. False when a write fails.
bool WriteImage(const fs::path& path, const std::string& bytes, std::uint64_t tail_at,
                const std::string& tail) {
  const HANDLE file = CreateFileW(path.wstring().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD done = 0;
  // Without a hole, NTFS would write the gap out in zeros.
  DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &done, nullptr);
  const auto write_at = [&](std::uint64_t at, const std::string& b) {
    OVERLAPPED o{};
    o.Offset = static_cast<DWORD>(at);
    o.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD n = 0;
    return b.empty() || (WriteFile(file, b.data(), static_cast<DWORD>(b.size()), &n, &o) &&
                         n == b.size());
  };
  const bool ok = write_at(0, bytes) && (tail.empty() || write_at(tail_at, tail));
  CloseHandle(file);
  return ok;
}

// The headers of image files, as far as the ImageBase: each field is checked,
// and every read stays inside the file.
TEST(FileImageBaseTest, ReadsTheBaseWrittenInTheFile) {
  // This program's own file: the base its bytes give, wherever it runs.
  const std::string self = Head(ThisProgram(), 4096);
  const Layout self_layout(self);
  EXPECT_EQ(FileImageBase(ThisProgram()),
            Number(self, self_layout.image_base, self_layout.base_size));

  // A DOS header with the PE headers at 0x40: signature, file header
  // (SizeOfOptionalHeader at 16) and the optional header.
  const auto image = [](std::uint16_t magic, std::uint64_t base) {
    std::string b(0x40 + 24 + 0xF0, '\0');
    b[0] = 'M';
    b[1] = 'Z';
    b[0x3C] = 0x40;
    b.replace(0x40, 4, std::string("PE\0\0", 4));
    b[0x40 + 4 + 16] = static_cast<char>(0xF0);
    b[0x58] = static_cast<char>(magic & 0xFF);
    b[0x59] = static_cast<char>(magic >> 8);
    const std::size_t at = magic == 0x20B ? 0x58 + 24 : 0x58 + 28;
    for (int i = 0; i < (magic == 0x20B ? 8 : 4); ++i)
      b[at + i] = static_cast<char>((base >> (8 * i)) & 0xFF);
    return b;
  };
  const std::string pe64 = image(0x20B, 0x150000000);
  const std::string pe32 = image(0x10B, 0x400000);
  const auto with = [](std::string b, std::size_t at, std::string bytes) {
    b.replace(at, bytes.size(), bytes);
    return b;
  };
  // The signature, the file header and the optional header as far as
  // ImageBase fit at offset 4, before e_lfanew: only the rule that the PE
  // headers follow the DOS header refuses them there.
  const std::string pe_at_4 =
      with(with(pe64, 4, pe64.substr(0x40, 24 + 32)), 0x3C, std::string("\x04\x00\x00\x00", 4));
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::uint64_t> base;
  };
  const std::vector<Case> cases = {
      {"PE32+", pe64, 0x150000000},
      {"PE32", pe32, 0x400000},
      {"empty file", "", std::nullopt},
      {"no MZ", with(pe64, 0, "ZM"), std::nullopt},
      {"cut inside the DOS header", pe64.substr(0, 0x3C), std::nullopt},
      {"PE headers past the end", with(pe64, 0x3C, std::string("\x00\x10\x00\x00", 4)),
       std::nullopt},
      {"PE offset inside the DOS header", pe_at_4, std::nullopt},
      {"no PE signature", with(pe64, 0x40, "PX"), std::nullopt},
      {"optional header too short for ImageBase", with(pe64, 0x54, std::string("\x1F\x00", 2)),
       std::nullopt},
      {"unknown Magic", with(pe64, 0x58, std::string("\x07\x01", 2)), std::nullopt},
      {"cut inside ImageBase", pe64.substr(0, 0x58 + 28), std::nullopt},
      {"ImageBase zero", image(0x20B, 0), std::nullopt},
      {"ImageBase not a multiple of 64 KiB", image(0x10B, 0x401000), std::nullopt},
  };
  const std::string dir = testsupport::MakeTempDir("imagebase");
  ASSERT_FALSE(dir.empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = fs::path(dir) / "image.exe";
    ASSERT_TRUE(WriteImage(file, c.bytes, 0, ""));
    EXPECT_EQ(FileImageBase(FullPath(file)), c.base);
  }
  {
    // Valid PE headers stand at 2 GiB + 0x40, where the offset points when
    // read unsigned.
    SCOPED_TRACE("negative PE offset");
    const fs::path file = fs::path(dir) / "image.exe";
    ASSERT_TRUE(WriteImage(file, with(pe64, 0x3C, std::string("\x40\x00\x00\x80", 4)),
                           0x80000040, pe64.substr(0x40)));
    EXPECT_EQ(FileImageBase(FullPath(file)), std::nullopt);
  }
  EXPECT_EQ(FileImageBase(FullPath(fs::path(dir) / "missing.exe")), std::nullopt);
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// The file that holds the running image, told from any other by its headers
// against the loaded ones: every field but ImageBase, from the DOS header to
// the last byte of the section table. Here the image is this program.
TEST(LoadedImageFileBaseTest, TakesTheFileOfTheLoadedImageAlone) {
  const void* loaded = GetModuleHandleW(nullptr);
  // Only the headers are read: a copy of them stands for the file.
  const std::string self = Head(ThisProgram(), 64 * 1024);
  const Layout at(self);
  ASSERT_LE(at.sections + 40 * at.section_count, at.size_of_headers);
  const std::string headers = self.substr(0, at.size_of_headers);
  const std::uint64_t base = Number(self, at.image_base, at.base_size);
  const auto changed = [&](std::size_t where) {
    std::string b = headers;
    b.at(where) = static_cast<char>(b.at(where) ^ 0x01);
    return b;
  };
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::uint64_t> base;
  };
  const std::vector<Case> cases = {
      {"the same headers", headers, base},
      // A relocating loader rewrites the loaded ImageBase; so the file's may
      // differ, and it is the file's that counts.
      {"ImageBase elsewhere", WithNumber(headers, at.image_base, base + 0x10000000, at.base_size),
       base + 0x10000000},
      {"the DOS stub", changed(0x40), std::nullopt},
      {"TimeDateStamp", changed(at.nt + 4 + 4), std::nullopt},
      {"AddressOfEntryPoint", changed(at.optional + 16), std::nullopt},
      {"SizeOfImage", changed(at.optional + 56), std::nullopt},
      {"CheckSum", changed(at.optional + 64), std::nullopt},
      {"the first section's VirtualSize", changed(at.sections + 8), std::nullopt},
      {"the last byte of the section table", changed(at.sections + 40 * at.section_count - 1),
       std::nullopt},
      {"cut inside the section table", headers.substr(0, at.sections + 20), std::nullopt},
  };
  const std::string dir = testsupport::MakeTempDir("loadedimage");
  ASSERT_FALSE(dir.empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = fs::path(dir) / "image.exe";
    ASSERT_TRUE(WriteImage(file, c.bytes, 0, ""));
    EXPECT_EQ(LoadedImageFileBase(FullPath(file), loaded), c.base);
  }
  EXPECT_EQ(LoadedImageFileBase(FullPath(fs::path(dir) / "missing.exe"), loaded), std::nullopt);
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// The lines of a text that ends with a line feed.
std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> out;
  std::size_t from = 0;
  for (std::size_t lf = s.find('\n'); lf != std::string::npos; lf = s.find('\n', from)) {
    out.push_back(s.substr(from, lf - from));
    from = lf + 1;
  }
  EXPECT_EQ(from, s.size()) << "text must end with a line feed";
  return out;
}

using ProbeReport = bool (*)(char*, std::size_t, char*, std::size_t);
using ProbeFrame = bool (*)(std::uintptr_t, char*, std::size_t);

// The function `name` that `module` exports, as type F.
template <typename F>
F Export(HMODULE module, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// What Windows does to an image it loads: the ImageBase of the loaded headers
// becomes the load address. Wine leaves the file's value there.
void WriteLoadAddressIntoHeader(HMODULE module) {
  auto* loaded = reinterpret_cast<unsigned char*>(module);
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(
      loaded + reinterpret_cast<IMAGE_DOS_HEADER*>(loaded)->e_lfanew);
  auto& image_base = nt->OptionalHeader.ImageBase;
  // The loaded headers are read-only.
  DWORD was = 0;
  ASSERT_TRUE(VirtualProtect(&image_base, sizeof image_base, PAGE_READWRITE, &was))
      << GetLastError();
  image_base = static_cast<std::remove_reference_t<decltype(image_base)>>(
      reinterpret_cast<std::uintptr_t>(module));
  DWORD unused = 0;
  ASSERT_TRUE(VirtualProtect(&image_base, sizeof image_base, was, &unused)) << GetLastError();
}

// A host loads every relocatable image at a base of its choosing and writes
// that base into the loaded headers; Wine relocates only a DLL whose base is
// taken, such as a second copy of one, and the test writes the base as
// Windows would. Each copy's reports name the code that made the error and
// the line of the call, and never a frame outside the copy's own image.
TEST(RelocatedImageTest, ReportsNameTheFunctionAndLineWhereverTheImageIsLoaded) {
  const fs::path dll = fs::path(ThisProgram()).parent_path() / STACK_PROBE_DLL;
  const std::optional<std::uint64_t> file_base = FileImageBase(dll.wstring());
  ASSERT_TRUE(file_base) << dll;
  const std::string dir = testsupport::MakeTempDir("relocated");
  ASSERT_FALSE(dir.empty());
  const fs::path copy = fs::path(dir) / "stack_probe_copy.dll";
  fs::copy_file(dll, copy);

  const HMODULE first = LoadLibraryW(dll.wstring().c_str());
  ASSERT_NE(first, nullptr) << GetLastError();
  const HMODULE second = LoadLibraryW(FullPath(copy).c_str());
  ASSERT_NE(second, nullptr) << GetLastError();
  ASSERT_NE(reinterpret_cast<std::uintptr_t>(second), *file_base)
      << "the copy was loaded at its file's base: nothing is relocated";
  ASSERT_NO_FATAL_FAILURE(WriteLoadAddressIntoHeader(first));
  ASSERT_NO_FATAL_FAILURE(WriteLoadAddressIntoHeader(second));

  const auto system_address = reinterpret_cast<std::uintptr_t>(
      Export<void*>(GetModuleHandleW(L"kernel32.dll"), "GetTickCount"));
  ASSERT_NE(system_address, 0u);
  const struct {
    const char* name;
    HMODULE module;
  } copies[] = {{"the DLL", first}, {"its relocated copy", second}};
  for (const auto& c : copies) {
    SCOPED_TRACE(c.name);
    const auto report_of = Export<ProbeReport>(c.module, "StackProbeReport");
    const auto frame_of = Export<ProbeFrame>(c.module, "StackProbeFrame");
    ASSERT_NE(report_of, nullptr);
    ASSERT_NE(frame_of, nullptr);
    std::vector<char> report(64 * 1024), site(4096);
    ASSERT_TRUE(report_of(report.data(), report.size(), site.data(), site.size()));
    const std::vector<std::string> lines = Lines(report.data());
    ASSERT_GE(lines.size(), 4u) << report.data();
    EXPECT_EQ(lines[0], "ErrStackProbe");
    EXPECT_EQ(lines[1], "\t\tStackProbeReport") << report.data();
    EXPECT_EQ(lines[2], std::string("\t") + site.data()) << report.data();
    // The caller, in this test program, lies outside the DLL's image.
    EXPECT_EQ(lines[3], "\t\tunknown:0") << report.data();

    // A system DLL's address is not moved into the image.
    std::vector<char> frame(4096);
    ASSERT_TRUE(frame_of(system_address + 1, frame.data(), frame.size()));
    EXPECT_STREQ(frame.data(), "\t\tunknown:0\n");
  }
  FreeLibrary(second);
  FreeLibrary(first);
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// The whole file at `path`.
std::string Contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A program may be updated while it runs: Windows lets the file of a loaded
// image be renamed (not deleted or overwritten), so the running file is moved
// aside and the new one put at its path. The symbol file is read at the first
// printed frame, by that path: a file there that is not the loaded image
// (other headers but for ImageBase) names no frame, where its debug
// information would name functions that are not on the stack.
TEST(ReplacedImageTest, OnlyTheLoadedImageNamesFrames) {
  const fs::path build = fs::path(ThisProgram()).parent_path();
  const fs::path dll = build / STACK_PROBE_DLL;
  const std::string probe = Contents(dll);
  const Layout at(probe);
  struct Case {
    const char* name;
    // What is put at the path of the loaded copy.
    std::string file;
    bool named;
  };
  const std::vector<Case> cases = {
      {"the same file", probe, true},
      // The linker sums the file's bytes into CheckSum, and the code's
      // addresses differ with the base: the probe's sum makes the rest equal.
      {"the same code linked for another base, with the probe's CheckSum",
       WithNumber(Contents(build / STACK_PROBE_REBASED_DLL), at.optional + 64,
                  Number(probe, at.optional + 64, 4), 4),
       true},
      {"another build, its code moved", Contents(build / STACK_PROBE_SHIFTED_DLL), false},
      {"the same file with another TimeDateStamp",
       WithNumber(probe, at.nt + 8, Number(probe, at.nt + 8, 4) + 1, 4), false},
  };
  const std::string dir = testsupport::MakeTempDir("replaced");
  ASSERT_FALSE(dir.empty());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    // A path of its own for each case, so that each is loaded anew.
    const fs::path path = fs::path(dir) / ("probe" + std::to_string(i) + ".dll");
    const fs::path aside = fs::path(dir) / ("probe" + std::to_string(i) + ".old");
    fs::copy_file(dll, path);
    const HMODULE module = LoadLibraryW(FullPath(path).c_str());
    ASSERT_NE(module, nullptr) << GetLastError();
    ASSERT_NO_FATAL_FAILURE(WriteLoadAddressIntoHeader(module));
    ASSERT_TRUE(MoveFileExW(FullPath(path).c_str(), FullPath(aside).c_str(), 0))
        << GetLastError();
    ASSERT_TRUE(WriteImage(path, c.file, 0, ""));

    const auto report_of = Export<ProbeReport>(module, "StackProbeReport");
    ASSERT_NE(report_of, nullptr);
    std::vector<char> report(64 * 1024), site(4096);
    ASSERT_TRUE(report_of(report.data(), report.size(), site.data(), site.size()));
    const std::vector<std::string> lines = Lines(report.data());
    ASSERT_GE(lines.size(), 2u) << report.data();
    EXPECT_EQ(lines[0], "ErrStackProbe");
    if (c.named) {
      ASSERT_GE(lines.size(), 3u) << report.data();
      EXPECT_EQ(lines[1], "\t\tStackProbeReport") << report.data();
      EXPECT_EQ(lines[2], std::string("\t") + site.data()) << report.data();
    } else {
      for (std::size_t l = 1; l < lines.size(); ++l)
        EXPECT_EQ(lines[l], "\t\tunknown:0") << "line " << l << " of\n" << report.data();
    }
    FreeLibrary(module);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace perfplugin::exception
