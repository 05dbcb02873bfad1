/*
 * Tests the Windows-style command-line helpers. A table of command lines checks that
 * SplitCommandLine gives the expected argument vectors. A round trip quotes arguments with
 * QuoteArgument, joins them with single blanks, and checks that splitting gives them back
 * unchanged.
 */
#include "pluginlib/clar/os_args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace perfplugin::clar {
namespace {

using Args = std::vector<std::string>;

TEST(OsArgsTest, SplitCommandLineFollowsTheRuntimeRules) {
  struct Case {
    const char* name;
    std::string line;
    Args want;
  };
  // The first word keeps its backslashes literal even before a quote, as the "C:\dir\\" case
  // shows. In later words, backslashes before a quote work differently: an even run is halved and
  // the quote then toggles quoting, so `a\\\\"b c"` gives `a\\b c`. An odd run is halved and the
  // last backslash makes the quote literal, so `a\\\"b` gives `a\"b`.
  const Case cases[] = {
      {"empty", "", {""}},
      {"only blanks", " \t ", {""}},
      {"program alone", "plugin.exe", {"plugin.exe"}},
      {"quoted program with blanks", R"("C:\Program Files\p.exe" a)",
       {R"(C:\Program Files\p.exe)", "a"}},
      {"program keeps its backslashes before a quote", R"("C:\dir\\" x)", {R"(C:\dir\\)", "x"}},
      {"quote inside the program toggles", R"(a"b c"d e)", {"ab cd", "e"}},
      {"blanks and tabs separate", "p a\t b  c", {"p", "a", "b", "c"}},
      {"trailing blanks", "p a  ", {"p", "a"}},
      {"quoted argument", R"(p "a b c" d e)", {"p", "a b c", "d", "e"}},
      {"empty quoted argument", R"(p "" x)", {"p", "", "x"}},
      {"escaped quote", R"(p "ab\"c" "\\" d)", {"p", R"(ab"c)", R"(\)", "d"}},
      {"backslashes without a quote are literal", R"(p a\\\b d"e f"g h)",
       {"p", R"(a\\\b)", "de fg", "h"}},
      {"odd backslashes before a quote", R"(p a\\\"b c d)", {"p", R"(a\"b)", "c", "d"}},
      {"even backslashes before a quote", R"(p a\\\\"b c" d e)", {"p", R"(a\\b c)", "d", "e"}},
      {"doubled quote inside quotes", R"(p a"b"" c d)", {"p", R"(ab" c d)"}},
      {"unterminated quote runs to the end", R"(p "a b)", {"p", "a b"}},
      {"a path argument with a trailing backslash", R"(p "C:\logs\\" y)", {"p", R"(C:\logs\)", "y"}},
      {"UTF-8 passes", "p \xC3\xBC\xE2\x82\xAC.json", {"p", "\xC3\xBC\xE2\x82\xAC.json"}},
  };
  for (const Case& c : cases) {
    // Names the failing case in the test output.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SplitCommandLine(c.line), c.want);
  }
}

TEST(OsArgsTest, QuotedArgumentsSplitBackUnchanged) {
  // The set holds an empty string, a tab, quotes, trailing backslashes, backslashes before a quote
  // and a leading double backslash. Each of these comes back whole only if QuoteArgument escapes
  // it correctly.
  const Args args = {"C:\\Program Files\\p.exe", "a b", "", "\"q\"", "tail\\", "\\\"x",
                     "C:\\dir\\", "a\tb", "*", "\xC3\xBC\xE2\x82\xAC", "\\\\server\\share"};
  std::string line;
  for (const std::string& a : args) {
    if (!line.empty()) line += ' ';
    // QuoteArgument appends to line instead of returning a new string, so the separating blank
    // must be added before it.
    QuoteArgument(line, a);
  }
  // Printing the joined line on failure shows the exact quoting that split wrongly.
  EXPECT_EQ(SplitCommandLine(line), args) << line;
}

}  // namespace
}  // namespace perfplugin::clar
