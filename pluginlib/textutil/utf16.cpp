/*
 * Converts between UTF-8 and UTF-16 held in wstring. Widen decodes with DecodeRune, so each
 * invalid byte arrives as U+FFFD, and splits code points above U+FFFF into surrogate pairs. Narrow
 * joins a high surrogate with a following low one, turns any other surrogate into U+FFFD, and
 * encodes each result with AppendUtf8.
 */
#include "pluginlib/textutil/utf16.h"

#include "pluginlib/textutil/utf8.h"

namespace perfplugin::textutil {
namespace {

// Example: U+20AC takes the three-byte branch: 0xE0|0x2 = E2, 0x80|0x02 = 82, 0x80|0x2C = AC.
void AppendUtf8(std::string& out, char32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | r >> 6);
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | r >> 12);
    out += static_cast<char>(0x80 | (r >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | r >> 18);
    out += static_cast<char>(0x80 | (r >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (r >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

bool IsHigh(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLow(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

std::wstring Widen(std::string_view utf8) {
  std::wstring out;
  // The output never has more units than the input has bytes: one byte gives one unit, and four
  // bytes give two.
  out.reserve(utf8.size());
  while (!utf8.empty()) {
    const DecodedRune d = DecodeRune(utf8);
    utf8.remove_prefix(d.size);
    if (d.rune < 0x10000) {
      out += static_cast<wchar_t>(d.rune);
    } else {
      // Example: U+1F600 gives v = 0xF600, a high unit of 0xD800|0x3D = 0xD83D and a low unit of
      // 0xDC00|0x200 = 0xDE00.
      const char32_t v = d.rune - 0x10000;
      out += static_cast<wchar_t>(0xD800 | v >> 10);
      out += static_cast<wchar_t>(0xDC00 | (v & 0x3FF));
    }
  }
  return out;
}

std::string Narrow(std::wstring_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    // Only the low 16 bits are a code unit (wchar_t is wider on Linux).
    const char32_t u = static_cast<char32_t>(utf16[i]) & 0xFFFF;
    // A high surrogate not followed by a low one becomes U+FFFD, and the next unit is read on its
    // own. So D83D D83D DE00 gives U+FFFD and then U+1F600.
    if (IsHigh(u) && i + 1 < utf16.size() && IsLow(static_cast<char32_t>(utf16[i + 1]) & 0xFFFF)) {
      const char32_t lo = static_cast<char32_t>(utf16[++i]) & 0xFFFF;
      AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
    } else if (IsHigh(u) || IsLow(u)) {
      AppendUtf8(out, kRuneError);
    } else {
      AppendUtf8(out, u);
    }
  }
  return out;
}

}  // namespace perfplugin::textutil
