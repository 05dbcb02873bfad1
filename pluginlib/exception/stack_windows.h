// The image the stack library reads, as Windows loaded it (Windows only;
// internal).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace perfplugin::exception {

// The bytes of a path that the C library's narrow open reaches `path` by, or
// the UTF-8 form of `path` when there are none (see stack_windows.cpp).
std::string NarrowOpenPath(const std::wstring& path);

// The ImageBase written in the headers of the image file at `path` (PE32 or
// PE32+), or nullopt when the file cannot be read or its headers are not
// those of an image.
std::optional<std::uint64_t> FileImageBase(const std::wstring& path);

// As FileImageBase, when the file at `path` holds the image loaded at
// `loaded` (an image of this program's own kind, PE32+ or PE32): its headers,
// from the DOS header to the end of the section table, are the loaded ones
// but for ImageBase. nullopt for any other file.
std::optional<std::uint64_t> LoadedImageFileBase(const std::wstring& path, const void* loaded);

}  // namespace perfplugin::exception
