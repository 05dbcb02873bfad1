/*
 * Quotes texts for error messages. Quote walks the text one UTF-8 character at a time with
 * DecodeRune and copies printable characters unchanged. It writes quote and backslash with a
 * backslash and every other character as an escape. Printable decides which valid characters need
 * an escape, and AppendHex writes fixed-width lowercase hex. QuoteList joins quoted values.
 */
#include "pluginlib/textutil/quote.h"

#include "pluginlib/textutil/utf8.h"

namespace perfplugin::textutil {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Characters shown as escapes although they are valid: controls, format
// characters, separators other than the blank, private use, non-characters.
bool Printable(char32_t r) {
  // Below U+00A0 only blank through tilde are printable, which leaves out C0 controls, DEL and the
  // C1 controls 0x80 to 0x9F.
  if (r < 0xA0) return r >= 0x20 && r < 0x7F;
  if (r == 0xA0 || r == 0xAD || r == 0x1680 || r == 0x61C || r == 0x6DD || r == 0x70F || r == 0x180E) return false;
  if (r >= 0x2000 && r <= 0x200F) return false;  // wide blanks, zero-width, marks
  if (r >= 0x2028 && r <= 0x202F) return false;
  if (r >= 0x205F && r <= 0x206F) return false;
  if (r == 0x3000 || r == 0xFEFF) return false;
  if (r >= 0xD800 && r <= 0xF8FF) return false;  // surrogates, private use
  if (r >= 0xFFF9 && r <= 0xFFFB) return false;
  // The mask matches the last two code points of every plane, for example U+FFFE, U+FFFF and
  // U+1FFFE.
  if ((r & 0xFFFE) == 0xFFFE) return false;  // non-characters
  if (r >= 0xFDD0 && r <= 0xFDEF) return false;
  // At and above U+E0000 only U+E0100 to U+E01EF pass.
  if (r >= 0xE0000) return r >= 0xE0100 && r <= 0xE01EF;  // tags, private use
  return true;
}

void AppendHex(std::string& out, char32_t v, int digits) {
  // Example: v = 0x1F600 with 8 digits shifts from 28 down to 0 and writes "0001f600".
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHex[(v >> shift) & 0xF];
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out = "\"";
  while (!s.empty()) {
    DecodedRune d = DecodeRune(s);
    std::string_view raw = s.substr(0, d.size);
    s.remove_prefix(d.size);
    // An invalid byte comes back as kRuneError of size 1, while a real U+FFFD takes three bytes,
    // so the size tells them apart.
    if (d.rune == kRuneError && d.size == 1) {
      out += "\\x";
      AppendHex(out, static_cast<unsigned char>(raw[0]), 2);
      continue;
    }
    char32_t r = d.rune;
    // Checked before Printable, which would otherwise pass both characters through unchanged.
    if (r == '"' || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
    } else if (Printable(r)) {
      out += raw;
    } else if (r < 0x20 || r == 0x7F) {
      switch (r) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          out += "\\x";
          AppendHex(out, r, 2);
      }
    } else if (r < 0x10000) {
      out += "\\u";
      AppendHex(out, r, 4);
    } else {
      out += "\\U";
      AppendHex(out, r, 8);
    }
  }
  out += '"';
  return out;
}

std::string QuoteList(const std::vector<std::string>& values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ' ';
    out += Quote(values[i]);
  }
  out += ']';
  return out;
}

}  // namespace perfplugin::textutil
