/*
 * Decodes one UTF-8 character. The lead byte sets the length and the allowed range of the second
 * byte, which shuts out overlong forms, surrogates and values above U+10FFFF. Any failure gives
 * kRuneError of size 1, so the caller moves on by one byte.
 */
#include "pluginlib/textutil/utf8.h"

namespace perfplugin::textutil {

DecodedRune DecodeRune(std::string_view s) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c0 = b(0);
  if (c0 < 0x80) return {c0, 1};
  const DecodedRune bad{kRuneError, 1};
  std::size_t n;
  char32_t r;
  unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
  // 0xC0 and 0xC1 are left out because they can only start overlong two-byte forms.
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    n = 2;
    r = c0 & 0x1F;
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    n = 3;
    r = c0 & 0x0F;
    if (c0 == 0xE0) lo = 0xA0;  // overlong
    if (c0 == 0xED) hi = 0x9F;  // surrogates
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    n = 4;
    r = c0 & 0x07;
    if (c0 == 0xF0) lo = 0x90;  // overlong
    if (c0 == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return bad;
  }
  // A sequence cut short by the end of the text is also one bad byte.
  if (s.size() < n) return bad;
  for (std::size_t i = 1; i < n; ++i) {
    unsigned char c = b(i);
    // Example: for "\xE0\x80\xAF", lo is 0xA0, so 0x80 is refused and the overlong form decodes as
    // one bad byte.
    if (i == 1 ? (c < lo || c > hi) : (c < 0x80 || c > 0xBF)) return bad;
    r = r << 6 | (c & 0x3F);
  }
  return {r, n};
}

}  // namespace perfplugin::textutil
