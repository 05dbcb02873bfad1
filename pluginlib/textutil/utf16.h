// UTF-8 and UTF-16 at the Win32 call.
//
// Text is UTF-8 everywhere inside the program; these two functions are the
// only place where it turns into the UTF-16 of the W functions (paths, the
// command line, messages) and back. The code units travel in std::wstring,
// whose wchar_t is 16 bits on Windows (on Linux each unit takes a wider
// wchar_t, so the functions run in the Linux tests too).
#pragma once

#include <string>
#include <string_view>

namespace perfplugin::textutil {

// Widen()
//
// The UTF-16 form of `utf8`. An invalid byte (see DecodeRune) becomes
// U+FFFD, so every input converts.
std::wstring Widen(std::string_view utf8);

// Narrow()
//
// The UTF-8 form of `utf16`. An unpaired surrogate becomes U+FFFD, so every
// input converts.
std::string Narrow(std::wstring_view utf16);

}  // namespace perfplugin::textutil
