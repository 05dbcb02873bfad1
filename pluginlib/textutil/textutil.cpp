#include "pluginlib/textutil/textutil.h"

#include "pluginlib/textutil/utf8.h"

namespace perfplugin::textutil {
namespace {

struct Decoded {
  char32_t c;
  std::size_t len;  // 0: no valid encoding at this position
};

Decoded Decode(std::string_view s) {
  if (s.empty()) return {0, 0};
  DecodedRune d = DecodeRune(s);
  if (d.rune == kRuneError && d.size == 1) return {0, 0};
  return {d.rune, d.size};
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

bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace perfplugin::textutil
