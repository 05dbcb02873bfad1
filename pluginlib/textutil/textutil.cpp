#include "pluginlib/textutil/textutil.h"

namespace perfplugin::textutil {
namespace {

struct Decoded {
  char32_t c;
  std::size_t len;  // 0: no valid encoding at this position
};

Decoded Decode(std::string_view s) {
  if (s.empty()) return {0, 0};
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = b(0);
  if (b0 < 0x80) return {b0, 1};
  std::size_t len;
  char32_t c;
  char32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, c = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, c = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, c = b0 & 0x07, min = 0x10000;
  } else {
    return {0, 0};
  }
  if (s.size() < len) return {0, 0};
  for (std::size_t i = 1; i < len; ++i) {
    if ((b(i) & 0xC0) != 0x80) return {0, 0};
    c = (c << 6) | (b(i) & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return {0, 0};
  return {c, len};
}

// Bytes of the white-space character `s` ends with, 0 if none. The last
// character starts at the nearest byte that is no continuation byte, so the
// shortest valid encoding ending the text is that character.
std::size_t TrailingSpaceLen(std::string_view s) {
  if (s.empty()) return 0;
  unsigned char last = static_cast<unsigned char>(s.back());
  if (last < 0x80) return IsSpace(last) ? 1 : 0;
  for (std::size_t len = 2; len <= 3 && len <= s.size(); ++len) {
    Decoded d = Decode(s.substr(s.size() - len));
    if (d.len == len) return IsSpace(d.c) ? len : 0;
  }
  return 0;
}

}  // namespace

bool IsSpace(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty()) {
    Decoded d = Decode(s);
    if (d.len == 0 || !IsSpace(d.c)) break;
    s.remove_prefix(d.len);
  }
  while (std::size_t n = TrailingSpaceLen(s)) s.remove_suffix(n);
  return s;
}

std::size_t CharLen(std::string_view s) {
  if (s.empty()) return 0;
  std::size_t len = Decode(s).len;
  return len == 0 ? 1 : len;
}

}  // namespace perfplugin::textutil
