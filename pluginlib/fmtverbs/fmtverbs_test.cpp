/*
 * Checks the formatting facility against expected strings. It covers verb and value pairs with
 * their wrong-verb, MISSING, EXTRA and NOVERB markers, and Sprint's spacing rule. It also covers
 * the plain and exponent layouts of floats, that Errorf yields a plain error, and the span
 * overload of Format with values built at run time.
 */
#include "pluginlib/fmtverbs/fmtverbs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "pluginlib/exception/exception.h"

namespace perfplugin::fmtverbs {
namespace {

TEST(FmtVerbsTest, VerbsAndValues) {
  Error plain = NewError("access denied");
  Error none;
  // Each got string is computed when the array is built. The loop below only compares the results,
  // and SCOPED_TRACE names the failing case.
  struct Case {
    const char* name;
    std::string got;
    std::string want;
  } cases[] = {
      {"text", Sprintf("%s and %v", "a", std::string("b")), "a and b"},
      {"ints", Sprintf("%d %d %v", -5, std::uint64_t{18446744073709551615u}, 7), "-5 18446744073709551615 7"},
      {"int64 min", Sprintf("%d", std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {"bool", Sprintf("%v", true), "true"},
      {"percent", Sprintf("100%% %s", "x"), "100% x"},
      {"plain error", Sprintf("%s|%v|%+v", plain, plain, plain), "access denied|access denied|access denied"},
      {"plain error under another verb prints nothing", Sprintf("[%d]", plain), "[]"},
      {"nil error", Sprintf("%v", none), "<nil>"},
      {"wrong verb for text", Sprintf("%d", "abc"), "%!d(string=abc)"},
      {"wrong verb for int", Sprintf("%s", 5), "%!s(int=5)"},
      {"missing", Sprintf("%s %d", "a"), "a %!d(MISSING)"},
      {"extra", Sprintf("x", "a", 3), "x%!(EXTRA string=a, int=3)"},
      {"no verb", Sprintf("x%"), "x%!(NOVERB)"},
      {"log format", Sprintf("%v : Error while reading file %s ", plain, "cfg.json"),
       "access denied : Error while reading file cfg.json "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(FmtVerbsTest, SprintSpacesOnlyBetweenNonTexts) {
  EXPECT_EQ(Sprint("a", "b"), "ab");
  EXPECT_EQ(Sprint(1, 2), "1 2");
  // "a" then 1 has a text side, so no blank. 1 then 2 gets a blank. 2 then "b" and "b" then 3 get
  // none.
  EXPECT_EQ(Sprint("a", 1, 2, "b", 3), "a1 2b3");
  EXPECT_EQ(Sprint(1.5, true), "1.5 true");
  EXPECT_EQ(Sprint(), "");
}

TEST(FmtVerbsTest, FloatPlainForm) {
  struct Case {
    double in;
    const char* want;
  } cases[] = {
      {0, "0"}, {37, "37"}, {1.5, "1.5"}, {-0.25, "-0.25"}, {1e-4, "0.0001"},
      {1e-5, "1e-05"}, {1e20, "100000000000000000000"}, {1e21, "1e+21"},
      {123456789.125, "123456789.125"},
  };
  // 1e-4 has exponent -4 and stays plain, while 1e-5 switches to "1e-05". 1e20 prints all 21
  // digits, and 1e21 switches to the exponent form.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(FormatFloat(c.in), c.want);
  }
}

TEST(FmtVerbsTest, ErrorfMakesPlainError) {
  Error e = Errorf("bad %s", "thing");
  EXPECT_EQ(e->Error(), "bad thing");
  // A null AsException shows that Errorf builds a plain error, not an exception.
  EXPECT_EQ(exception::AsException(e), nullptr);
}

TEST(FmtVerbsTest, FormatWithValuesKnownAtRunTime) {
  std::vector<std::string> texts = {"12", "a b"};
  // Each Arg refers to a string in texts, so texts must outlive args.
  std::vector<Arg> args(texts.begin(), texts.end());
  EXPECT_EQ(Format("/data/%s/%s", args), "/data/12/a b");
  // The third %s finds no value left and is marked MISSING. The next line leaves the second value
  // over, and it is listed as EXTRA with its type.
  EXPECT_EQ(Format("/data/%s/%s/%s", args), "/data/12/a b/%!s(MISSING)");
  EXPECT_EQ(Format("/data/%s", args), "/data/12%!(EXTRA string=a b)");
}

}  // namespace
}  // namespace perfplugin::fmtverbs
