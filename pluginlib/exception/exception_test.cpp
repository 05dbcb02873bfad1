/*
 * Tests the accessors and printed forms of coded errors through fmtverbs::Sprintf. Three noinline
 * functions, RunApp, MemoryGet and Collect, build a two-level chain. Globals record the source
 * line of each call, so frame lines can be matched to exact line numbers. Lines splits a report
 * into lines and insists on a final line feed; ExpectFrame checks the two-line shape of one frame.
 * The other tests cover the verbs, how chains end, the data map, the 32-frame limit and unknown
 * addresses.
 */
#include "pluginlib/exception/exception.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "pluginlib/exception/exception_internal.h"
#include "pluginlib/exception/stack.h"
#include "pluginlib/fmtverbs/fmtverbs.h"

namespace perfplugin::exception {
namespace {

using fmtverbs::Sprintf;

// "a\n\nb\n" gives {"a", "", "b"}: each line feed ends one element, so an empty line stays a
// separate empty element.
std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == '\n') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  EXPECT_EQ(cur, "") << "report must end with a line feed";
  return out;
}

// Matches the two lines of one frame: function containing `fn`, this file and
// `line`.
void ExpectFrame(const std::vector<std::string>& lines, size_t at, const std::string& fn,
                 int line) {
  // Both lines of the frame must exist before they are inspected.
  ASSERT_LT(at + 1, lines.size());
  EXPECT_THAT(lines[at], ::testing::StartsWith("\t\t")) << at;
  EXPECT_THAT(lines[at], ::testing::HasSubstr(fn)) << at;
  // The path line is a tab then an absolute path starting with "/", ending in this file and the
  // call's line number.
  EXPECT_THAT(lines[at + 1],
              ::testing::AllOf(::testing::StartsWith("\t/"),
                               ::testing::EndsWith("exception_test.cpp:" + std::to_string(line))))
      << at;
}

// The worked example: Collect makes ErrMemory; MemoryGet calls it and wraps
// the result in ErrPluginService; RunApp calls MemoryGet.
int g_collect_line, g_memory_call_line, g_memory_wrap_line, g_app_call_line;

[[gnu::noinline]] ExceptionPtr Collect() {
  // __LINE__ + 1 is the line of the New call, which the frame shows because the lookup uses the
  // return address less one byte.
  g_collect_line = __LINE__ + 1;
  auto e = New("ErrMemory");
  // Code after the call keeps it from becoming a tail call, so this function's frame and the
  // call's line stay on the stack.
  asm volatile("" ::: "memory");
  return e;
}

[[gnu::noinline]] ExceptionPtr MemoryGet() {
  g_memory_call_line = __LINE__ + 1;
  auto inner = Collect();
  asm volatile("" ::: "memory");
  g_memory_wrap_line = __LINE__ + 1;
  auto e = New("ErrPluginService", inner);
  asm volatile("" ::: "memory");
  return e;
}

[[gnu::noinline]] ExceptionPtr RunApp() {
  g_app_call_line = __LINE__ + 1;
  auto e = MemoryGet();
  asm volatile("" ::: "memory");
  return e;
}

// New attaches no data, and a value made without an inner error has a null inner error.
TEST(ExceptionTest, AccessorsOfNewValue) {
  auto inner = NewError("access denied");
  auto e = New("ErrProcess", inner);
  EXPECT_EQ(e->Error(), "ErrProcess");
  EXPECT_EQ(e->GetErrorCode(), "ErrProcess");
  EXPECT_EQ(e->GetInnerError(), inner);
  EXPECT_EQ(e->GetData(), nullptr);
  EXPECT_EQ(New("X")->GetInnerError(), nullptr);
  EXPECT_EQ(AsException(e), e);
  EXPECT_EQ(AsException(inner), nullptr);
  EXPECT_EQ(AsException(nullptr), nullptr);
}

// The seven lines are: the outer code, two frame lines, the inner code, two frame lines, and the
// empty line left by the outer level's final line feed. %v shows only each level's first frame.
TEST(ExceptionTest, SummaryReportOfWorkedExample) {
  auto e1 = RunApp();
  auto lines = Lines(Sprintf("%v", e1));
  ASSERT_EQ(lines.size(), 7u) << Sprintf("%v", e1);
  EXPECT_EQ(lines[0], "ErrPluginService");
  ExpectFrame(lines, 1, "MemoryGet", g_memory_wrap_line);
  EXPECT_EQ(lines[3], "ErrMemory");
  ExpectFrame(lines, 4, "Collect", g_collect_line);
  EXPECT_EQ(lines[6], "");
}

// With %+v, each level lists every frame down to the test runner. So each level has at least its
// code and three frames, plus one empty line in all.
TEST(ExceptionTest, FullReportOfWorkedExample) {
  auto e1 = RunApp();
  std::string report = Sprintf("%+v", e1);
  auto lines = Lines(report);
  // Each level: code, its frames down to the test runner, then the inner level.
  ASSERT_GE(lines.size(), 13u) << report;
  EXPECT_EQ(lines[0], "ErrPluginService");
  ExpectFrame(lines, 1, "MemoryGet", g_memory_wrap_line);
  ExpectFrame(lines, 3, "RunApp", g_app_call_line);
  auto second = std::find(lines.begin(), lines.end(), "ErrMemory");
  ASSERT_NE(second, lines.end()) << report;
  size_t at = second - lines.begin();
  ExpectFrame(lines, at + 1, "Collect", g_collect_line);
  ExpectFrame(lines, at + 3, "MemoryGet", g_memory_call_line);
  ExpectFrame(lines, at + 5, "RunApp", g_app_call_line);
  EXPECT_EQ(lines.back(), "");
  // A single wrap gives one trailing empty line, so the line before it must hold text.
  EXPECT_NE(lines[lines.size() - 2], "") << "exactly one empty line per wrapping level";
  // Every frame line is either a function line or a path line.
  auto frame_line = [](const std::string& l) {
    if (l.size() > 2 && l.starts_with("\t\t")) return true;
    const std::size_t colon = l.rfind(':');
    return l.starts_with("\t") && colon != std::string::npos && colon + 1 < l.size() &&
           l.find_first_not_of("0123456789", colon + 1) == std::string::npos;
  };
  // Skips the outer code line at index 0 and the final empty line.
  for (size_t i = 1; i < lines.size() - 1; ++i) {
    if (lines[i] == "ErrMemory") continue;
    EXPECT_TRUE(frame_line(lines[i])) << i << ": " << lines[i];
  }
}

// The plus flag does not change %s. The verbs d, x and q print nothing. %v starts with the code
// and then a frame line.
TEST(ExceptionTest, PrintedFormsByVerb) {
  auto e = New("ErrPluginService", New("ErrMemory", NewError("access denied")));
  struct Case {
    const char* format;
    std::string want_prefix;
    bool exact;
  } cases[] = {
      {"%s", "ErrPluginService\n", true},
      {"%+s", "ErrPluginService\n", true},
      {"%d", "", true},
      {"%+d", "", true},
      {"%x", "", true},
      {"%q", "", true},
      {"%v", "ErrPluginService\n\t\t", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    std::string got = Sprintf(c.format, e);
    if (c.exact) {
      EXPECT_EQ(got, c.want_prefix);
    } else {
      EXPECT_THAT(got, ::testing::StartsWith(c.want_prefix));
    }
  }
}

// With no inner error there is no trailing empty line: only the code and one two-line frame.
TEST(ExceptionTest, ValueWithoutInnerIsThreeLines) {
  int line = __LINE__ + 1;
  auto e = New("InvalidProcessorIndex");
  auto lines = Lines(Sprintf("%v", e));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "InvalidProcessorIndex");
  ExpectFrame(lines, 1, "ValueWithoutInnerIsThreeLines", line);
}

// The plain message is printed without a line feed, and C, B and A each add one. That gives
// "access denied\n\n\n".
TEST(ExceptionTest, ChainEndsWithPlainMessageAndOneEmptyLinePerWrap) {
  auto e = New("A", New("B", New("C", NewError("access denied"))));
  for (const char* f : {"%v", "%+v"}) {
    SCOPED_TRACE(f);
    std::string r = Sprintf(f, e);
    EXPECT_THAT(r, ::testing::EndsWith("\naccess denied\n\n\n"));
    EXPECT_THAT(r, ::testing::Not(::testing::HasSubstr("data-")));
  }
  // Summary: three levels of (code + one frame), then message and two empties.
  EXPECT_EQ(Lines(Sprintf("%v", e)).size(), 3u * 3 + 3);
}

TEST(ExceptionTest, DataTablePrintedWhenPresent) {
  auto data = std::make_shared<const Data>(Data{{"k", "v"}});
  // Address 0 matches no frame, so the capture falls back to skipping frames. The data map is
  // printed right after the code.
  auto e = newException("X", nullptr, data, 0);
  EXPECT_THAT(Sprintf("%v", e), ::testing::StartsWith("X\n\tdata-map[k:v]\n"));
  EXPECT_EQ(e->GetData(), data);
}

[[gnu::noinline]] ExceptionPtr Deep(int n) {
  if (n == 0) return New("Deep");
  auto e = Deep(n - 1);
  asm volatile("" ::: "memory");
  return e;
}

// The 41 nested Deep calls exceed kMaxFrames. The kept frames, counted from the innermost, are all
// Deep, and with no inner error there is no trailing line.
TEST(ExceptionTest, DeepChainKeepsInnermost32Frames) {
  auto e = Deep(40);
  auto lines = Lines(Sprintf("%+v", e));
  ASSERT_EQ(lines.size(), 1u + 2 * kMaxFrames);
  for (size_t i = 1; i < lines.size(); i += 2) {
    EXPECT_THAT(lines[i], ::testing::HasSubstr("Deep")) << i;
  }
}

TEST(ExceptionTest, UnknownAddressPrintsUnknown) {
  // Far from any module (near zero, a PE file's debug information may still
  // hold entries of discarded code).
  std::string out;
  // The address is expected to lie outside the symbol image, so no function is found.
  FormatFrame(out, ~std::uintptr_t{0} - 0xFFF);
  EXPECT_EQ(out, "\t\tunknown:0\n");
}

}  // namespace
}  // namespace perfplugin::exception
