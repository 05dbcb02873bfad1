/*
 * Checks ComError's text rule against table cases, each run with the same code and a lookup that
 * answers the case's message.
 */
#include "sysinfo/common/com_error.h"

#include <gtest/gtest.h>

#include <string>

namespace perfplugin::sysinfo::common {
namespace {

// message is the lookup's answer, an error for the no-message case; want is the whole expected
// error text.
struct Case {
  std::string name;
  Result<std::string> message;
  std::string description;
  std::string want;
};

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(ComErrorTest, TextRule) {
  const std::string emoji = "\xF0\x9F\x98\x80";  // two UTF-16 units
  // For the limit cases, 151 emoji make 302 units, so 150 remain. One "a" plus 150 emoji keeps 149
  // emoji, because the 150th would reach 301.
  const Case cases[] = {
      {"message with line end", std::string("Invalid class \r\n"), "", "Invalid class "},
      {"several line ends", std::string("Access is denied.\r\n\r\n\n"), "", "Access is denied."},
      {"with description", std::string("Exception occurred.\r\n"), "Invalid query",
       "Exception occurred. (Invalid query)"},
      {"300 units kept", Repeat("a", 300), "", Repeat("a", 300)},
      {"301 units cut", Repeat("a", 301), "", Repeat("a", 300)},
      {"surrogate pairs count two", Repeat(emoji, 151), "", Repeat(emoji, 150)},
      {"a pair that would pass the limit is dropped whole", "a" + Repeat(emoji, 150), "",
       "a" + Repeat(emoji, 149)},
      {"no message", NewError("The specified resource type cannot be found in the image file."),
       "ignored",
       "error -2147217392 (FormatMessage failed with: The specified resource type cannot be found "
       "in the image file.)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // In the no-message case the code appears as signed decimal and the description is dropped.
    Error e = ComError(-2147217392, c.description, [&](std::int32_t code) {
      EXPECT_EQ(code, -2147217392);
      return c.message;
    });
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Error(), c.want);
  }
}

}  // namespace
}  // namespace perfplugin::sysinfo::common
