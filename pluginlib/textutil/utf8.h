// UTF-8 decoding as the path matcher and the quoting of texts need it: an
// invalid byte is one character of its own.
#pragma once

#include <cstddef>
#include <string_view>

namespace perfplugin::textutil {

inline constexpr char32_t kRuneError = 0xFFFD;

struct DecodedRune {
  char32_t rune;     // kRuneError for an invalid byte
  std::size_t size;  // bytes taken: 1 for an invalid byte
};

// DecodeRune()
//
// The character at the start of `s` (REQUIRES: s is not empty). Overlong
// forms, surrogates and values above U+10FFFF are invalid: their first byte
// decodes as kRuneError of size 1.
DecodedRune DecodeRune(std::string_view s);

}  // namespace perfplugin::textutil
