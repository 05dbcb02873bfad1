// The executable's path as the stack library can open it (Windows only;
// internal).
#pragma once

#include <string>

namespace perfplugin::exception {

// The bytes of a path that the C library's narrow open reaches `path` by, or
// the UTF-8 form of `path` when there are none (see stack_windows.cpp).
std::string NarrowOpenPath(const std::wstring& path);

}  // namespace perfplugin::exception
