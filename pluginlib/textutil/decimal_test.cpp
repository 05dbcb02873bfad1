/*
 * Table tests for the three parsers. Each case gives an input and either the expected value or the
 * exact error text. Check runs a parser over a table, first asserting success or failure and then
 * comparing. The tables cover each range bound and one past it, signs, leading zeros, blanks,
 * other number forms, a non-ASCII digit, and the rule that a syntax error wins over overflow.
 */
#include "pluginlib/textutil/decimal.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace perfplugin::textutil {
namespace {

// want_error empty: the text parses to `want`.
template <typename T>
struct CaseOf {
  std::string text;
  T want;
  // Empty means the text must parse to `want`. Otherwise it is the exact message the parser must
  // return, and `want` is ignored.
  std::string want_error;
};
using Case = CaseOf<std::int64_t>;

// Runs every case through `parse` and checks its value or its error text.
template <typename T, typename R, std::size_t N>
void Check(Result<R> (*parse)(std::string_view), const CaseOf<T> (&cases)[N]) {
  for (const CaseOf<T>& c : cases) {
    // All cases share one test, so the input is added to any failure message.
    SCOPED_TRACE(c.text);
    Result<R> r = parse(c.text);
    if (c.want_error.empty()) {
      // ASSERT returns from Check on failure, so a failed result is never dereferenced; the cases
      // after it then do not run.
      ASSERT_TRUE(r.ok()) << r.error()->Error();
      EXPECT_EQ(*r, c.want);
    } else {
      ASSERT_FALSE(r.ok());
      // The whole message is compared, so both the quoting and the reason are fixed.
      EXPECT_EQ(r.error()->Error(), c.want_error);
    }
  }
}

TEST(DecimalTest, ParseInt32) {
  // "000000000000000000002147483647" shows that leading zeros never count toward the range, since
  // v stays 0 while they are read.
  const Case cases[] = {
      {"0", 0, ""},
      {"+7", 7, ""},
      {"007", 7, ""},
      {"-0", 0, ""},
      {"2147483647", 2147483647, ""},
      {"-2147483648", -2147483648LL, ""},
      {"000000000000000000002147483647", 2147483647, ""},
      {"2147483648", 0, "parsing \"2147483648\": value out of range"},
      {"-2147483649", 0, "parsing \"-2147483649\": value out of range"},
      {"99999999999999999999999", 0, "parsing \"99999999999999999999999\": value out of range"},
      {"", 0, "parsing \"\": invalid syntax"},
      {"+", 0, "parsing \"+\": invalid syntax"},
      {"-", 0, "parsing \"-\": invalid syntax"},
      {" 7", 0, "parsing \" 7\": invalid syntax"},
      {"7 ", 0, "parsing \"7 \": invalid syntax"},
      {"0x7", 0, "parsing \"0x7\": invalid syntax"},
      {"7.0", 0, "parsing \"7.0\": invalid syntax"},
      {"+-7", 0, "parsing \"+-7\": invalid syntax"},
      {"--7", 0, "parsing \"--7\": invalid syntax"},
      {"\xD9\xA3", 0, "parsing \"\xD9\xA3\": invalid syntax"},  // Arabic-Indic three
      {"7\n", 0, "parsing \"7\\n\": invalid syntax"},
      // A bad character after an overflowing prefix is a syntax error.
      {"99999999999x", 0, "parsing \"99999999999x\": invalid syntax"},
  };
  Check(ParseInt32, cases);
}

TEST(DecimalTest, ParseInt64) {
  // Past the int64 bounds, 2^64 is out of range too, and "1e3" shows that exponents are not
  // accepted.
  const Case cases[] = {
      {"9223372036854775807", INT64_MAX, ""},
      {"-9223372036854775808", INT64_MIN, ""},
      {"+12345", 12345, ""},
      {"9223372036854775808", 0, "parsing \"9223372036854775808\": value out of range"},
      {"-9223372036854775809", 0, "parsing \"-9223372036854775809\": value out of range"},
      {"18446744073709551616", 0, "parsing \"18446744073709551616\": value out of range"},
      {"1e3", 0, "parsing \"1e3\": invalid syntax"},
  };
  Check(ParseInt64, cases);
}

TEST(DecimalTest, ParseUint64) {
  using UCase = CaseOf<std::uint64_t>;
  // "18446744073709551620" fails on its last digit: v = 1844674407370955162 exceeds UINT64_MAX /
  // 10 = 1844674407370955161. "-0" is refused because ParseUint64 takes no sign.
  const UCase cases[] = {
      {"0", 0, ""},
      {"12345", 12345, ""},
      {"4294967296", 4294967296ULL, ""},
      {"18446744073709551615", UINT64_MAX, ""},
      {"018446744073709551615", UINT64_MAX, ""},
      {"18446744073709551616", 0, "parsing \"18446744073709551616\": value out of range"},
      {"18446744073709551620", 0, "parsing \"18446744073709551620\": value out of range"},
      {"184467440737095516150", 0, "parsing \"184467440737095516150\": value out of range"},
      {"+1", 0, "parsing \"+1\": invalid syntax"},
      {"-0", 0, "parsing \"-0\": invalid syntax"},
      {"", 0, "parsing \"\": invalid syntax"},
      {"abc", 0, "parsing \"abc\": invalid syntax"},
      {"1 ", 0, "parsing \"1 \": invalid syntax"},
  };
  Check(ParseUint64, cases);
}

}  // namespace
}  // namespace perfplugin::textutil
