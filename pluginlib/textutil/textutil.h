// Text helpers over UTF-8: Unicode white space and character boundaries.
//
// Texts are byte strings that are usually, but not always, valid UTF-8. A
// byte that does not begin a valid UTF-8 encoding counts as one character of
// its own and is never white space. Every function is pure and thread-safe.
#pragma once

#include <cstddef>
#include <string_view>

namespace perfplugin::textutil {

// IsSpace()
//
// True for the Unicode white-space characters: U+0009 to U+000D, U+0020,
// U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F
// and U+3000.
bool IsSpace(char32_t c);

// TrimSpace()
//
// `s` without the white-space characters at its start and end. The result
// refers to `s`.
std::string_view TrimSpace(std::string_view s);

// CharLen()
//
// The number of bytes of the first character of `s`: the length of its UTF-8
// encoding when that is valid (no overlong form, no surrogate, at most
// U+10FFFF), else 1. 0 only for an empty `s`.
std::size_t CharLen(std::string_view s);

// EqualFoldAscii()
//
// True when `a` and `b` are equal once ASCII letters are taken without regard
// to case; every other byte must match exactly.
bool EqualFoldAscii(std::string_view a, std::string_view b);

}  // namespace perfplugin::textutil
