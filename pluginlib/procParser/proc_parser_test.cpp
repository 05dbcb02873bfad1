/*
 * Tests the line parser from the bottom up: splitLines, the mode handlers and their factory,
 * getKeyValue, line cutting and the length limit in procReaderScanner, then whole parses through
 * ParserFactoryImpl. Inputs come from TestInput, which can hand out text in small pieces so that
 * lines cross read boundaries. It also counts closes and reads made after its end, so tests can
 * check that the scanner stops reading once the input ended and that Parse never closes its input.
 * ScriptedDependencies swaps in a scripted line reader to check how Parse treats reader errors
 * other than the end.
 */
#include "pluginlib/procParser/proc_parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pluginlib/exception/exception.h"
#include "pluginlib/procParser/proc_parser_internal.h"

namespace perfplugin::procParser {
namespace {

using Values = std::vector<std::string>;

// Yields its text in pieces of at most `step` bytes, then `end` as the error
// of the last read (together with the last piece when `end_with_data`).
// Records whether it was closed.
class TestInput final : public stream::ReadCloser {
 public:
  // The default step of 1 << 20 bytes is larger than any input here, so by default the whole text
  // comes in one read; `end` defaults to the stream's own end-of-file error.
  explicit TestInput(std::string data, std::size_t step = 1 << 20, Error end = stream::ErrEOF(),
                     bool end_with_data = false)
      : data_(std::move(data)), step_(step), end_(std::move(end)), end_with_data_(end_with_data) {}

  // Each read gives min(len, step, bytes left). While bytes remain it reports no error. When the
  // last piece goes out without `end_with_data`, `end` comes on the next, empty read. Example:
  // "abc" with step 3 gives {3, null} and then {0, end}; with `end_with_data` it gives {3, end} at
  // once.
  stream::ReadResult Read(char* buf, std::size_t len) override {
    ++reads_;
    // ended_ is set once `end` has been returned, so any later read is counted as a read after the
    // end.
    if (ended_) ++reads_after_end_;
    std::size_t n = std::min({len, step_, data_.size() - pos_});
    data_.copy(buf, n, pos_);
    pos_ += n;
    if (pos_ < data_.size()) return {n, nullptr};
    if (n > 0 && !end_with_data_) return {n, nullptr};
    ended_ = true;
    return {n, end_};
  }
  Error Close() override {
    ++closes_;
    return close_err_;
  }

  // Public so tests can read the counters and set the close error directly.
  int reads_ = 0;
  int reads_after_end_ = 0;  // a reader is not read again once it ended
  int closes_ = 0;
  // Returned by every Close; a null error unless a test sets one.
  Error close_err_;

 private:
  std::string data_;
  std::size_t pos_ = 0;
  std::size_t step_;
  Error end_;
  bool end_with_data_;
  bool ended_ = false;
};

// Every line ReadLine returns before "End of File".
Values ReadAllLines(procReader& r) {
  // Stops at the first error and expects it to be the end error; any other error fails the test,
  // but the lines gathered so far are still returned.
  Values out;
  for (;;) {
    Result<std::string> line = r.ReadLine();
    if (!line.ok()) {
      EXPECT_EQ(line.error(), ErrEndOfFile());
      return out;
    }
    out.push_back(*line);
  }
}

std::vector<Values> ValuesOf(const std::vector<Line>& lines) {
  std::vector<Values> out;
  for (const Line& l : lines) out.push_back(l.Values);
  return out;
}

// The multi-byte case shows that a cut takes the leftmost match: "a::b:::c" at "::" gives "a", "b"
// and then ":::c" cut at its first "::", which leaves ":c".
TEST(SplitLinesTest, Table) {
  struct Case {
    const char* name;
    std::string data, sep;
    Values want;
  };
  const Case cases[] = {
      {"empty text", "", ",", {}},
      {"only white space", " \t\xE3\x80\x80 ", ",", {}},
      {"pieces trimmed, empty ones dropped", "x, ,y", ",", {"x", "y"}},
      {"runs of blanks act as one", " x   y z ", " ", {"x", "y", "z"}},
      {"tab inside a value", "a\tb c", " ", {"a\tb", "c"}},
      {"tab next to a separator is trimmed", "a \tb", " ", {"a", "b"}},
      {"multi-byte separator", "a::b:::c", "::", {"a", "b", ":c"}},
      {"no separator in text", "abc", ",", {"abc"}},
      {"unicode space trimmed from pieces", "a,\xC2\xA0" "b\xE2\x80\x80", ",", {"a", "b"}},
      {"empty separator cuts characters", "a\xC3\xA9 b", "", {"a", "\xC3\xA9", "b"}},
      {"empty separator, invalid byte alone", "\xFFz", "", {"\xFF", "z"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(splitLines(c.data, c.sep), c.want);
  }
}

// "a::b :" in key-value mode is cut at ":" into "a", "", "b " and "", each piece is cut at " " and
// trimmed, and the empty pieces vanish, which leaves "a" and "b".
TEST(ModeHandlerTest, Table) {
  struct Case {
    const char* name;
    Mode mode;
    std::string sep, line;
    Values want;
  };
  const Case cases[] = {
      {"key-value, name", kModeKeyValue, "", "Name:  John Smith", {"Name", "John", "Smith"}},
      {"key-value, colons", kModeKeyValue, "", "a:b:c", {"a", "b", "c"}},
      {"key-value, meminfo", kModeKeyValue, "", "MemTotal:       16303428 kB",
       {"MemTotal", "16303428", "kB"}},
      {"key-value, empty piece", kModeKeyValue, "", "a::b :", {"a", "b"}},
      {"tabular", kModeTabular, "", " x   y z ", {"x", "y", "z"}},
      {"tabular, colon is no separator", kModeTabular, "", "a:b c", {"a:b", "c"}},
      {"separator", kModeSeparator, ",", "x, ,y", {"x", "y"}},
      {"separator, blank is no separator", kModeSeparator, ";", "a b;c", {"a b", "c"}},
      {"blank line", kModeTabular, "", "   ", {}},
  };
  modeHandlerFactoryImpl factory;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<modeHandler> h = factory.GetModeHandler(c.mode);
    // ASSERT returns from the whole test, so a mode in the table without a handler skips every
    // case after it.
    ASSERT_NE(h, nullptr);
    Config cfg;
    cfg.ParserMode = c.mode;
    cfg.Separator = c.sep;
    EXPECT_EQ(h->HandleLine(c.line, cfg).Values, c.want);
  }
}

// dynamic_cast checks the concrete handler type for each known mode. 0 is Config's default mode
// and, like 11, 40 and -10, gets no handler.
TEST(ModeHandlerTest, FactoryGivesOneHandlerPerMode) {
  modeHandlerFactoryImpl factory;
  EXPECT_NE(dynamic_cast<ModeKeyValueHandler*>(factory.GetModeHandler(10).get()), nullptr);
  EXPECT_NE(dynamic_cast<ModeTabularHandler*>(factory.GetModeHandler(20).get()), nullptr);
  EXPECT_NE(dynamic_cast<ModeSeparatorHandler*>(factory.GetModeHandler(30).get()), nullptr);
  for (Mode m : {0, 11, 40, -10}) {
    SCOPED_TRACE(m);
    EXPECT_EQ(factory.GetModeHandler(m), nullptr);
  }
}

// Position 2 is the last valid one for three values; 3 is one past the end and -1 is below zero.
// Both must give the coded error with no inner error.
TEST(GetKeyValueTest, PositionsInAndOutOfRange) {
  const Values values = {"a", "b", "c"};
  Result<std::string> last = getKeyValue(values, 2);
  ASSERT_TRUE(last.ok());
  EXPECT_EQ(*last, "c");
  for (std::int32_t at : {3, -1, 5}) {
    SCOPED_TRACE(at);
    Result<std::string> r = getKeyValue(values, at);
    ASSERT_FALSE(r.ok());
    exception::ExceptionPtr e = exception::AsException(r.error());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->GetErrorCode(), "Index out of range");
    EXPECT_EQ(e->GetInnerError(), nullptr);
  }
}

TEST(ProcReaderScannerTest, Lines) {
  // kMaxLineBytes - 1 bytes plus the line feed is exactly the 65,536-byte limit; without a line
  // feed the last line may only take 65,535.
  const std::string max_with_lf(kMaxLineBytes - 1, 'a');
  const std::string max_last(kMaxLineBytes - 1, 'b');
  struct Case {
    const char* name;
    std::string input;
    Values want;
  };
  // "carriage return counts toward the limit" is 65,535 bytes plus "\r\n", one byte over. The
  // carriage return is only dropped directly before a line feed, so "a\rb\r\r\n" keeps both
  // earlier ones. An overlong line ends the input, so the lines after it are lost too.
  const Case cases[] = {
      {"empty input", "", {}},
      {"no final line feed", "a\nb", {"a", "b"}},
      {"final line feed adds no line", "a\nb\n", {"a", "b"}},
      {"empty lines kept", "\n\na\n\n", {"", "", "a", ""}},
      {"carriage return before line feed dropped", "a\r\nb\r\n", {"a", "b"}},
      {"lone carriage return kept", "a\rb\r\r\n", {"a\rb\r"}},
      {"carriage return at the very end kept", "a\nb\r", {"a", "b\r"}},
      {"blank last line returned", "a\n  ", {"a", "  "}},
      {"longest line with its line feed", "x\n" + max_with_lf + "\ny", {"x", max_with_lf, "y"}},
      {"line one byte too long ends the input", "x\n" + max_with_lf + "a\ny\n", {"x"}},
      {"longest last line", "x\n" + max_last, {"x", max_last}},
      {"last line one byte too long", "x\n" + max_last + "b", {"x"}},
      {"carriage return counts toward the limit", "x\n" + max_with_lf + "\r\n", {"x"}},
      {"long line after two short lines",
       "first 1\nsecond 2\n" + std::string(70000, 'z') + "\nthird 3\n", {"first 1", "second 2"}},
  };
  for (const Case& c : cases) {
    // Every case runs once in a single read and once in 7-byte pieces, so each cut also happens
    // across read boundaries.
    for (std::size_t step : {std::size_t{1} << 20, std::size_t{7}}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(step));
      TestInput in(c.input, step);
      procReaderScanner r(in);
      EXPECT_EQ(ReadAllLines(r), c.want);
      // After the end has been reported, every further call must report it again.
      Result<std::string> again = r.ReadLine();
      ASSERT_FALSE(again.ok()) << "the end stays the end";
      EXPECT_EQ(again.error()->Error(), "End of File");
      // The end error is a plain error: AsException finds no coded exception in it.
      EXPECT_EQ(exception::AsException(again.error()), nullptr) << "a plain error";
      EXPECT_EQ(in.closes_, 0);
      EXPECT_EQ(in.reads_after_end_, 0);
    }
  }
}

TEST(ProcReaderScannerTest, ReadFailureEndsTheInput) {
  Error broken = NewError("read failed");
  struct Case {
    const char* name;
    bool end_with_data;
  };
  for (const Case& c : {Case{"failure after the data", false}, Case{"failure with the data", true}}) {
    SCOPED_TRACE(c.name);
    // "partial" has no line feed and is cut into 3-byte pieces. Whether the failure comes alone
    // after the data or with the last piece, the unfinished line is still returned before the end.
    TestInput in("a b\nc d\npartial", 3, broken, c.end_with_data);
    procReaderScanner r(in);
    EXPECT_EQ(ReadAllLines(r), (Values{"a b", "c d", "partial"}));
    EXPECT_FALSE(r.ReadLine().ok());
    // Once the failure has been seen, the scanner must not read the input again.
    EXPECT_EQ(in.reads_after_end_, 0);
  }
}

// A reader that never yields anything nor reports an end.
class StuckInput final : public stream::ReadCloser {
 public:
  stream::ReadResult Read(char*, std::size_t) override {
    ++reads_;
    return {0, nullptr};
  }
  Error Close() override { return nullptr; }
  int reads_ = 0;
};

TEST(ProcReaderScannerTest, InputThatYieldsNothingEnds) {
  StuckInput in;
  procReaderScanner r(in);
  EXPECT_FALSE(r.ReadLine().ok());
  // A reader that returns neither bytes nor an error is given up after exactly 100 reads, and the
  // scanner then reports the end.
  EXPECT_EQ(in.reads_, 100);
}

// Close hands back the input's own close error and closes the input exactly once; the factory
// ignores the settings it is given.
TEST(ProcReaderScannerTest, CloseClosesTheInput) {
  TestInput in("a\n");
  in.close_err_ = NewError("close failed");
  procReaderFactoryImpl factory;
  std::unique_ptr<procReader> r = factory.GetReader(Config{}, in);
  EXPECT_EQ(r->Close(), in.close_err_);
  EXPECT_EQ(in.closes_, 1);
}

struct ParseCase {
  const char* name;
  Config cfg;
  std::string input;
  // Expected Lines, as each line's values in order.
  std::vector<Values> lines;
  // Expected Map, as key to that line's values.
  std::map<std::string, Values> map;
};

Config Cfg(Mode mode, bool ignore_new_line, std::int32_t key_field, std::string sep = "") {
  Config c;
  c.ParserMode = mode;
  c.IgnoreNewLine = ignore_new_line;
  c.KeyField = key_field;
  c.Separator = std::move(sep);
  return c;
}

// Every input is fed in 5-byte pieces. In "later duplicate key wins", KeyField 1 with separator
// "," files the first line under "k", and the second line replaces it. In the last case, only
// empty lines are read and they are skipped, so no handler is ever asked for mode 40 and the parse
// succeeds.
TEST(ParseTest, Table) {
  const ParseCase cases[] = {
      {"empty input", Cfg(kModeTabular, false, 0), "", {}, {}},
      {"key-value lines",
       Cfg(kModeKeyValue, false, 0),
       "MemTotal:  100 kB\nMemFree: 40 kB\n",
       {{"MemTotal", "100", "kB"}, {"MemFree", "40", "kB"}},
       {{"MemTotal", {"MemTotal", "100", "kB"}}, {"MemFree", {"MemFree", "40", "kB"}}}},
      {"empty line listed, not filed",
       Cfg(kModeTabular, false, 0),
       "a 1\n\nb 2\n",
       {{"a", "1"}, {}, {"b", "2"}},
       {{"a", {"a", "1"}}, {"b", {"b", "2"}}}},
      {"empty line skipped",
       Cfg(kModeTabular, true, 0),
       "a 1\n\n\nb 2\n",
       {{"a", "1"}, {"b", "2"}},
       {{"a", {"a", "1"}}, {"b", {"b", "2"}}}},
      {"blank line handled although empty lines are skipped",
       Cfg(kModeTabular, true, 0),
       "a 1\n   \n",
       {{"a", "1"}, {}},
       {{"a", {"a", "1"}}}},
      {"later duplicate key wins",
       Cfg(kModeSeparator, false, 1, ","),
       "1,k,first\n2,k,second\n3,j,third\n",
       {{"1", "k", "first"}, {"2", "k", "second"}, {"3", "j", "third"}},
       {{"k", {"2", "k", "second"}}, {"j", {"3", "j", "third"}}}},
      {"carriage return line ends, the empty line skipped",
       Cfg(kModeTabular, true, 0),
       "a 1\r\n\r\nb 2\r\n",
       {{"a", "1"}, {"b", "2"}},
       {{"a", {"a", "1"}}, {"b", {"b", "2"}}}},
      {"long line after two short lines",
       Cfg(kModeTabular, false, 0),
       "a 1\nb 2\n" + std::string(70000, 'x') + "\nc 3\n",
       {{"a", "1"}, {"b", "2"}},
       {{"a", {"a", "1"}}, {"b", {"b", "2"}}}},
      {"unknown mode with nothing to handle", Cfg(40, true, 0), "\n\n", {}, {}},
  };
  std::unique_ptr<Parser> parser = ParserFactoryImpl().GetParser();
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestInput in(c.input, 5);
    Result<Data> got = parser->Parse(c.cfg, in);
    ASSERT_TRUE(got.ok()) << got.error()->Error();
    EXPECT_EQ(ValuesOf(got->Lines), c.lines);
    std::map<std::string, Values> map;
    // Map is reduced to values so it can be compared with the expected table.
    for (const auto& [k, v] : got->Map) map[k] = v.Values;
    EXPECT_EQ(map, c.map);
    EXPECT_EQ(in.closes_, 0) << "Parse never closes its input";
  }
}

TEST(ParseTest, CarriageReturnsGiveTheSameResult) {
  std::unique_ptr<Parser> parser = ParserFactoryImpl().GetParser();
  // The empty line checks that "\r\n" alone counts as an empty line when such lines are skipped,
  // and that it gives an empty Line when they are kept.
  const std::string lf = "cpu  1 2 3\ncpu0 4 5 6\n\nintr 7\n";
  std::string crlf;
  for (char ch : lf) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  for (bool ignore : {false, true}) {
    SCOPED_TRACE(ignore);
    TestInput a(lf), b(crlf);
    Result<Data> x = parser->Parse(Cfg(kModeTabular, ignore, 0), a);
    Result<Data> y = parser->Parse(Cfg(kModeTabular, ignore, 0), b);
    ASSERT_TRUE(x.ok() && y.ok());
    EXPECT_EQ(x->Lines, y->Lines);
    EXPECT_EQ(x->Map, y->Map);
  }
}

// "coded" tells whether AsException must find a coded exception: index errors are coded, unknown
// modes are plain.
TEST(ParseTest, Failures) {
  struct Case {
    const char* name;
    Config cfg;
    std::string input;
    std::string want;  // the error's text
    bool coded;
  };
  // With KeyField 5, the third line "x y z" has only three values, so the parse fails there and
  // returns no data, although two lines were already good. In the last case the empty first line
  // is skipped, but " " has length 1, so it is handled and mode 0 fails.
  const Case cases[] = {
      {"key field beyond the values after good lines", Cfg(kModeTabular, false, 5),
       "a b c d e f\n1 2 3 4 5 6\nx y z\nlater line with enough values\n", "Index out of range",
       true},
      {"negative key field", Cfg(kModeTabular, false, -1), "a b\n", "Index out of range", true},
      {"unknown mode at the first line", Cfg(40, false, 0), "\na\n", "unknown parser mode 40",
       false},
      {"unknown mode at a blank line", Cfg(0, true, 0), "\n \n", "unknown parser mode 0", false},
  };
  std::unique_ptr<Parser> parser = ParserFactoryImpl().GetParser();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestInput in(c.input);
    Result<Data> got = parser->Parse(c.cfg, in);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error()->Error(), c.want);
    EXPECT_EQ(exception::AsException(got.error()) != nullptr, c.coded);
  }
}

// Dependencies whose line reader reports a given error after its lines.
class ScriptedDependencies final : public ParserDependencies {
 public:
  // Uses the real mode handlers but hands out a scripted line reader, so a test can choose the
  // error that follows the lines.
  ScriptedDependencies(Values lines, Error end) : lines_(std::move(lines)), end_(std::move(end)) {}

  std::unique_ptr<modeHandler> GetModeHandler(Mode mode) const override {
    return modeHandlerFactoryImpl().GetModeHandler(mode);
  }
  std::unique_ptr<procReader> GetReader(const Config&, stream::ReadCloser&) const override {
    class Scripted final : public procReader {
     public:
      Scripted(Values lines, Error end) : lines_(std::move(lines)), end_(std::move(end)) {}
      Error Close() override { return nullptr; }
      Result<std::string> ReadLine() override {
        // Returns the scripted lines in order, then `end` at this and every later call.
        if (next_ < lines_.size()) return lines_[next_++];
        return end_;
      }

     private:
      Values lines_;
      Error end_;
      std::size_t next_ = 0;
    };
    // Each GetReader builds a fresh reader over copies of the lines, starting again at the first.
    return std::make_unique<Scripted>(lines_, end_);
  }

 private:
  Values lines_;
  Error end_;
};

TEST(ParseTest, ReaderErrorsOtherThanTheEndFail) {
  // The scripted reader never touches the stream, so an empty input does.
  TestInput unused("");
  Error broken = NewError("device gone");
  simpleParser failing(std::make_shared<ScriptedDependencies>(Values{"a 1"}, broken));
  Result<Data> got = failing.Parse(Cfg(kModeTabular, false, 0), unused);
  ASSERT_FALSE(got.ok());
  // Any reader error other than the end fails the parse with that same error.
  EXPECT_EQ(got.error(), broken);

  // The end is recognised by its text, from whichever reader it comes.
  simpleParser ending(std::make_shared<ScriptedDependencies>(Values{"a 1"},
                                                             NewError("End of File")));
  Result<Data> done = ending.Parse(Cfg(kModeTabular, false, 0), unused);
  ASSERT_TRUE(done.ok());
  EXPECT_EQ(ValuesOf(done->Lines), (std::vector<Values>{{"a", "1"}}));
}

}  // namespace
}  // namespace perfplugin::procParser
