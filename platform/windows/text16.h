// UTF-8 and UTF-16 at the Win32 call (internal to platform/windows).
//
// Text is UTF-8 everywhere inside the program; these two functions are the
// only place where it turns into the UTF-16 of the W functions and back.
// Invalid input (a bad UTF-8 byte, an unpaired surrogate) becomes U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace perfplugin::platform::windows {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

}  // namespace perfplugin::platform::windows
