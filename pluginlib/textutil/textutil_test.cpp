/*
 * Table tests for TrimSpace, CharLen and EqualFoldAscii, each case named so a failure shows which
 * one. The TrimSpace cases cover each kind of Unicode white space at both ends, characters that
 * look blank but are not white space, and invalid bytes that stop the trimming. The CharLen cases
 * cover each encoding length and each invalid form.
 */
#include "pluginlib/textutil/textutil.h"

#include <gtest/gtest.h>

#include <string>

namespace perfplugin::textutil {
namespace {

TEST(TextutilTest, TrimSpace) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  // The lone 0xA0 bytes are kept: as invalid UTF-8 they count as characters that are not white
  // space, although U+00A0 is. In "\xE2\xC2\xA0" the trailing C2 A0 is a no-break space and is
  // trimmed, while the invalid E2 before it stays.
  const Case cases[] = {
      {"empty", "", ""},
      {"only ascii space", " \t\n\v\f\r ", ""},
      {"ascii both ends", "\t a b \r\n", "a b"},
      {"inner space kept", "a \xC2\xA0 b", "a \xC2\xA0 b"},
      {"next line and no-break space", "\xC2\x85x\xC2\xA0", "x"},
      {"ogham, en quad, hair space", "\xE1\x9A\x80\xE2\x80\x80x\xE2\x80\x8A", "x"},
      {"line and paragraph separators", "\xE2\x80\xA8x\xE2\x80\xA9", "x"},
      {"narrow, math and ideographic space", "\xE2\x80\xAF\xE2\x81\x9Fx\xE3\x80\x80", "x"},
      {"zero width space is no white space", "\xE2\x80\x8Bx\xE2\x80\x8B",
       "\xE2\x80\x8Bx\xE2\x80\x8B"},
      {"byte order mark is no white space", "\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},
      {"lone continuation byte stops trimming", " \xA0x\xA0 ", "\xA0x\xA0"},
      {"space byte pattern inside invalid prefix", "\xE2\xC2\xA0", "\xE2"},
      {"truncated three-byte space", "x\xE2\x80", "x\xE2\x80"},
      {"four-byte character kept", " \xF0\x9F\x98\x80 ", "\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TrimSpace(c.in), c.want);
  }
}

TEST(TextutilTest, CharLen) {
  struct Case {
    const char* name;
    std::string in;
    size_t want;
  };
  // "\xF4\x90\x80\x80" is above U+10FFFF and "\xED\xA0\x80" is a surrogate, so each counts as one
  // byte, like a truncated or broken sequence.
  const Case cases[] = {
      {"empty", "", 0},
      {"ascii", "ab", 1},
      {"two bytes", "\xC3\xA9z", 2},
      {"three bytes", "\xE2\x82\xAC", 3},
      {"four bytes", "\xF0\x9F\x98\x80", 4},
      {"highest code point", "\xF4\x8F\xBF\xBF", 4},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", 1},
      {"overlong two bytes", "\xC0\x80", 1},
      {"overlong three bytes", "\xE0\x80\xAF", 1},
      {"surrogate", "\xED\xA0\x80", 1},
      {"truncated", "\xE2\x82", 1},
      {"bad continuation", "\xC3(", 1},
      {"lone continuation", "\x80", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CharLen(c.in), c.want);
  }
}

TEST(TextutilTest, EqualFoldAscii) {
  struct Case {
    std::string a, b;
    bool want;
  };
  // "@" and "`", and "[" and "{", differ by 0x20 as letter pairs do, and sit just outside 'A'..'Z'
  // and 'a'..'z'. They catch a fold that flips that bit without checking the range.
  const Case cases[] = {
      {"", "", true},
      {"Name", "nAME", true},
      {"Win32_DiskDrive", "WIN32_DISKDRIVE", true},
      {"Name", "Names", false},
      {"@", "`", false},  // the bytes just before 'A' and 'a'
      {"[", "{", false},  // and just after 'Z' and 'z'
      {"\xC3\x84", "\xC3\xA4", false},  // no folding beyond ASCII
      {"K", "\xE2\x84\xAA", false},       // nor of the Kelvin sign
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " / " + c.b);
    EXPECT_EQ(EqualFoldAscii(c.a, c.b), c.want);
    // Each pair is also tried swapped, so a fold applied to only one side would show.
    EXPECT_EQ(EqualFoldAscii(c.b, c.a), c.want);
  }
}

}  // namespace
}  // namespace perfplugin::textutil
