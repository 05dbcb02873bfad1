/*
 * Checks that Widen and Narrow undo each other on valid text. The cases cover each UTF-8 length
 * boundary, the surrogate-pair boundaries, an embedded NUL and a path. The tests also check that
 * invalid input on either side becomes U+FFFD instead of failing.
 */
#include "pluginlib/textutil/utf16.h"

#include <gtest/gtest.h>

#include <string>

namespace perfplugin::textutil {
namespace {

TEST(Utf16Test, WidenAndNarrowRoundTrip) {
  struct Case {
    const char* name;
    std::string utf8;
    std::wstring utf16;
  };
  // The NUL case builds both strings with explicit lengths, since a plain literal would stop at
  // the NUL.
  const Case cases[] = {
      {"empty", "", L""},
      {"ascii with NUL", std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
      {"two bytes", "\xC3\xBC", L"\u00FC"},
      {"last two-byte", "\xDF\xBF", L"\u07FF"},
      {"three bytes", "\xE2\x82\xAC", L"\u20AC"},
      {"last before surrogates", "\xED\x9F\xBF", L"\uD7FF"},
      {"last of the plane", "\xEF\xBF\xBF", std::wstring(1, wchar_t(0xFFFF))},
      {"first supplementary", "\xF0\x90\x80\x80", std::wstring{wchar_t(0xD800), wchar_t(0xDC00)}},
      {"last code point", "\xF4\x8F\xBF\xBF", std::wstring{wchar_t(0xDBFF), wchar_t(0xDFFF)}},
      {"path", "C:\\Daten\\\xC3\xBC\\log", L"C:\\Daten\\\u00FC\\log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Widen(c.utf8), c.utf16);
    EXPECT_EQ(Narrow(c.utf16), c.utf8);
  }
}

TEST(Utf16Test, InvalidInputBecomesReplacementCharacter) {
  // U+FFFD as one UTF-16 unit and as its three UTF-8 bytes.
  const std::wstring fffd(1, wchar_t(0xFFFD));
  const std::string fffd8 = "\xEF\xBF\xBD";
  struct WidenCase {
    const char* name;
    std::string utf8;
    std::wstring want;
  };
  // Each invalid byte is replaced on its own. "\xF0\x9F\x98" gives three U+FFFD: the lead byte
  // fails because the text is too short, and each continuation byte after it is then invalid
  // alone.
  const WidenCase widen[] = {
      {"lone continuation byte", "a\x80z", L"a" + fffd + L"z"},
      {"four-byte cut after one byte", "\xF0", fffd},
      {"four-byte cut after two bytes", "\xF0\x9F", fffd + fffd},
      {"four-byte cut after three bytes", "\xF0\x9F\x98", fffd + fffd + fffd},
      {"encoded surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
      {"overlong slash", "\xC0\xAF", fffd + fffd},
      {"above U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
  };
  for (const WidenCase& c : widen) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Widen(c.utf8), c.want);
  }
  struct NarrowCase {
    const char* name;
    std::wstring utf16;
    std::string want;
  };
  const NarrowCase narrow[] = {
      {"high surrogate at the end", std::wstring{L'a', wchar_t(0xD83D)}, "a" + fffd8},
      {"low surrogate alone", std::wstring{wchar_t(0xDE00), L'b'}, fffd8 + "b"},
      {"high then ascii", std::wstring{wchar_t(0xD83D), L'c'}, fffd8 + "c"},
      {"two highs then low", std::wstring{wchar_t(0xD83D), wchar_t(0xD83D), wchar_t(0xDE00)},
       fffd8 + "\xF0\x9F\x98\x80"},
  };
  for (const NarrowCase& c : narrow) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Narrow(c.utf16), c.want);
  }
}

}  // namespace
}  // namespace perfplugin::textutil
