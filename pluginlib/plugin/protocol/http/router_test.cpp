#include "pluginlib/plugin/protocol/http/router.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pluginlib/textutil/quote.h"

namespace perfplugin::http {
namespace {

using Vars = std::map<std::string, std::string>;

struct MatchCase {
  const char* name;
  const char* tmpl;
  const char* path;
  bool matches;
  Vars vars;
};

// A usable template of `c` that answers `c.path` as `c` says.
void ExpectAnswers(const MatchCase& c) {
  SCOPED_TRACE(c.name);
  PathRouter r;
  ASSERT_EQ(r.EntryError(r.Add(c.tmpl)), nullptr);
  auto m = r.Find(c.path);
  ASSERT_EQ(m.has_value(), c.matches);
  if (m) {
    EXPECT_EQ(m->vars, c.vars);
  }
}

TEST(PathRouterTest, UnusableTemplatesNeverMatch) {
  const char* unusable[] = {
      "",                           // empty
      "performance/memory",         // no leading "/"
      "/performance/{index",        // unbalanced
      "/performance/index}",        // unbalanced
      "/performance/{a}}{",         // closes below zero first
      "/performance/{}",            // empty name
      "/performance/{:[0-9]+}",     // empty name with pattern
      "/performance/{index:}",      // empty pattern
      "/performance/{index:[0-9}",  // invalid pattern
      "/performance/{index:a)|(b}", // valid only when wrapped in a group
      "/performance/\xFF",          // template text not UTF-8
      "/performance/{a:(x)\\Q(}",    // valid alone; "\Q" quotes the rest
      "/p/{a:[[:]}/{index:[0-9:]+}",  // each valid; together "[:" ends at the later ":]"
  };
  for (const char* t : unusable) {
    SCOPED_TRACE(t);
    PathRouter r;
    std::size_t i = r.Add(t);
    EXPECT_NE(r.EntryError(i), nullptr);
    for (const char* path : {"", "/", "performance/memory", "/performance/3", "/performance/{}",
                             "/performance/index}", "/performance/\xFF"}) {
      EXPECT_FALSE(r.Find(path).has_value()) << path;
    }
  }
}

// Patterns whose whole expression is valid and matches, but not as the
// template reads: one that is no expression by itself turns into flags of
// the variable's group, and an unterminated "\Q" runs into the next
// variable, so each variable would receive another one's text. A later
// class holding "\\E" ends the quote and can put back as many groups as
// the quote swallowed.
TEST(PathRouterTest, PatternsReachingOutsideTheirVariableAreUnusable) {
  const struct {
    const char* tmpl;
    const char* path;  // what the whole expression alone would match
    const char* error;
  } cases[] = {
      {"/p/{index:[0-9]+}{f:?i}/memory", "/p/7/MEMORY",
       "invalid pattern in template \"/p/{index:[0-9]+}{f:?i}/memory\": "
       "no argument for repetition operator: ?"},
      {"/p/{f:?:}{index:[0-9]+}-{z:[a-z]+}", "/p/7-abc",
       "invalid pattern in template \"/p/{f:?:}{index:[0-9]+}-{z:[a-z]+}\": "
       "no argument for repetition operator: ?"},
      {"/p/{a:\\Qx}{b:\\Q7\\E}/{index:(\\d)(\\d)}", "/p/x)(\\Q7/34",
       "invalid pattern in template \"/p/{a:\\\\Qx}{b:\\\\Q7\\\\E}/{index:(\\\\d)(\\\\d)}\": "
       "missing ): (\\Qx)"},
      {"/p/{a:\\Qx}/{b:y}/{c:\\Q(z)\\E}", "/p/x)\\/(y)\\/(\\Q(z)",
       "invalid pattern in template \"/p/{a:\\\\Qx}/{b:y}/{c:\\\\Q(z)\\\\E}\": missing ): (\\Qx)"},
      {"/p/{a:\\Qx}{index:[\\\\E(7)]}", "/p/x)([\\7]",
       "invalid pattern in template \"/p/{a:\\\\Qx}{index:[\\\\\\\\E(7)]}\": missing ): (\\Qx)"},
      {"/p/{a:\\Qx}{b:[\\\\E()]}{index:\\d}", "/p/x)([\\]7",
       "invalid pattern in template \"/p/{a:\\\\Qx}{b:[\\\\\\\\E()]}{index:\\\\d}\": "
       "missing ): (\\Qx)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tmpl);
    PathRouter r;
    std::size_t entry = r.Add(c.tmpl);
    ASSERT_NE(r.EntryError(entry), nullptr);
    EXPECT_EQ(r.EntryError(entry)->Error(), c.error);
    EXPECT_FALSE(r.Find(c.path).has_value());
  }
}

// "\C" matches one byte, while the path is matched by characters and a byte
// that is not UTF-8 stands for three: a pattern holding it is unusable.
// Its look-alikes (escaped, quoted, a class named C) are not "\C".
TEST(PathRouterTest, AnyBytePatternsAreUnusable) {
  const struct {
    const char* tmpl;
    const char* path;  // what the template would have matched, or wrongly
  } unusable[] = {
      {"/p/{index:\\d}{a:\\C}", "/p/7\xFF"},
      {"/p/{a:\\C\\C}{index:\\C}", "/p/\xFF"},
      {"/p/{index:[0-9]\\C*}", "/p/7x"},
      {"/p/{index:(?:\\C|x)}", "/p/x"},
      {"/p/{index:\\Q\\\\E\\C}", "/p/\\x"},         // the quote ends before it
      {"/p/{index:\\\\\\C}", "/p/\\x"},              // an escaped backslash, then "\C"
      {"/p/{index:[[:alpha:]]\\C}", "/p/ax"},          // a class with a POSIX name before it
      {"/p/{index:[]a]\\C}", "/p/]x"},                 // "]" first in a class
      {"/p/{index:[[:alpha:][]\\C}", "/p/[x"},         // "[" in a class after a POSIX name
      {"/p/{index:[\\][]\\C}", "/p/[x"},               // an escaped "]" does not end the class
      {"/p/{index:[^][]\\C}", "/p/ax"},                 // "]" first after "[^"
      // "[:" is a name only where a class item begins: here the range "0-["
      // and the member ":" make the class, and "\C" follows it.
      {"/p/{a:[0-[:]{0}\\C\\C|:]}{b:[0-[:]{0}\\C|:]}{index:[0-9]}", "/p/\xFF" "7"},
  };
  for (const auto& c : unusable) {
    SCOPED_TRACE(c.tmpl);
    PathRouter r;
    std::size_t entry = r.Add(c.tmpl);
    ASSERT_NE(r.EntryError(entry), nullptr);
    EXPECT_EQ(r.EntryError(entry)->Error(), "invalid pattern in template " +
                                                textutil::Quote(c.tmpl) +
                                                ": \\C matches one byte, and paths are matched by characters");
    EXPECT_FALSE(r.Find(c.path).has_value());
  }
  const MatchCase usable[] = {
      {"escaped backslash and C", "/p/{index:\\\\C}", "/p/\\C", true, {{"index", "\\C"}}},
      {"quoted", "/p/{index:\\Q\\C\\E}", "/p/\\C", true, {{"index", "\\C"}}},
      {"class of other characters", "/p/{index:\\pC}", "/p/\x7F", true, {{"index", "\x7F"}}},
      {"class of other characters in a class", "/p/{index:[\\pC]}", "/p/\x7F", true,
       {{"index", "\x7F"}}},
      {"escaped C in a class", "/p/{index:[\\\\C]+}", "/p/C\\", true, {{"index", "C\\"}}},
      {"quoted after a class that ends at its first \"]\"", "/p/{a:[0-[:]\\Q:]]\\C\\E}/{index}",
       "/p/0:]]\\C/7", true, {{"a", "0:]]\\C"}, {"index", "7"}}},
  };
  for (const auto& c : usable) ExpectAnswers(c);
}

// Templates up to the bound are used as written, the longest one too (here
// with as many nested groups before its variable as it holds); one byte
// more and the template is unusable, whatever it holds.
TEST(PathRouterTest, TemplatesLongerThanTheBoundAreUnusable) {
  // "/aaa…a/{index}" of exactly n bytes, and a path it matches.
  auto literal = [](std::size_t n) { return "/" + std::string(n - 9, 'a') + "/{index}"; };
  auto nested = [](std::size_t n) {
    const std::size_t k = (n - 19) / 2;  // n - 19 is even for the sizes below
    return "/p/{deep:" + std::string(k, '(') + "a" + std::string(k, ')') + "}/{index}";
  };
  const struct {
    const char* name;
    std::string tmpl;
    std::string path;
  } cases[] = {
      {"literal", literal(kMaxTemplateBytes), "/" + std::string(kMaxTemplateBytes - 9, 'a') + "/7"},
      {"nested groups before the variable", nested(kMaxTemplateBytes - 1), "/p/a/7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::size_t extra : {0, 1, 2}) {
      const std::string t = c.tmpl.substr(0, 1) + std::string(extra, 'x') + c.tmpl.substr(1);
      const std::string path = c.path.substr(0, 1) + std::string(extra, 'x') + c.path.substr(1);
      SCOPED_TRACE(std::to_string(t.size()) + " bytes");
      PathRouter r;
      std::size_t entry = r.Add(t);
      if (t.size() <= kMaxTemplateBytes) {
        ASSERT_EQ(r.EntryError(entry), nullptr);
        auto m = r.Find(path);
        ASSERT_TRUE(m.has_value());
        EXPECT_EQ(m->vars.at("index"), "7");
      } else {
        ASSERT_NE(r.EntryError(entry), nullptr);
        EXPECT_EQ(r.EntryError(entry)->Error(),
                  "path template of " + std::to_string(t.size()) + " bytes is longer than 1024 bytes");
        EXPECT_FALSE(r.Find(path).has_value());
      }
    }
  }
}

TEST(PathRouterTest, Matching) {
  const MatchCase cases[] = {
      {"literal", "/performance/memory", "/performance/memory", true, {}},
      {"trailing slash", "/performance/memory", "/performance/memory/", false, {}},
      {"case-sensitive", "/performance/memory", "/Performance/Memory", false, {}},
      {"no cleaning", "/performance/memory", "/performance//memory", false, {}},
      {"no prefix match", "/performance/memory", "/performance/memoryX", false, {}},
      {"dot is literal", "/v1.0/x", "/v1.0/x", true, {}},
      {"dot is not any character", "/v1.0/x", "/v1a0/x", false, {}},
      {"other metacharacters literal", "/a+b(c)|*?$^[d]", "/a+b(c)|*?$^[d]", true, {}},
      {"metacharacters not special", "/a+b", "/aab", false, {}},
      {"variable", "/performance/processor/{index}", "/performance/processor/3", true,
       {{"index", "3"}}},
      {"variable needs a character", "/performance/processor/{index}", "/performance/processor/",
       false, {}},
      {"variable stops at slash", "/performance/processor/{index}", "/performance/processor/3/",
       false, {}},
      {"pattern with repetition braces", "/cpu/{index:[0-9]{1,2}}", "/cpu/42", true,
       {{"index", "42"}}},
      {"pattern bounds the match", "/cpu/{index:[0-9]{1,2}}", "/cpu/123", false, {}},
      {"pattern rejects letters", "/cpu/{index:[0-9]{1,2}}", "/cpu/ab", false, {}},
      {"pattern may cross slashes", "/files/{rest:.*}", "/files/a/b/c", true,
       {{"rest", "a/b/c"}}},
      {"pattern with colon", "/t/{v:a:b}", "/t/a:b", true, {{"v", "a:b"}}},
      {"alternation stays inside its variable", "/t/{v:a|b}/x", "/t/b/x", true, {{"v", "b"}}},
      {"alternation does not leak", "/t/{v:a|b}/x", "/t/a", false, {}},
      {"repeated name, later value wins", "/{id}/{id}", "/one/two", true, {{"id", "two"}}},
      {"repeated name, each place must match", "/{id:[a-z]+}/{id:[0-9]+}", "/ab/cd", false, {}},
      {"groups inside a pattern", "/{a:(x)(y)?}/{b}", "/x/z", true, {{"a", "x"}, {"b", "z"}}},
      {"case flag of a later alternative", "/q/{index:[0-9]+}{s:(a)|(?i)a}", "/q/7A", true,
       {{"index", "7"}, {"s", "A"}}},
      {"invalid UTF-8 byte is one character", "/x/{v}", "/x/\xFF", true, {{"v", "\xFF"}}},
      {"invalid bytes among valid ones", "/x/{v}/{w}", "/x/a\xC3\xFF\xC3\xA9/\xED\xA0\x80", true,
       {{"v", "a\xC3\xFF\xC3\xA9"}, {"w", "\xED\xA0\x80"}}},
      {"one invalid byte is one dot", "/x/{v:.}", "/x/\xFF", true, {{"v", "\xFF"}}},
      {"a valid character is one dot", "/x/{v:.}", "/x/\xC3\xA9", true, {{"v", "\xC3\xA9"}}},
      {"two invalid bytes are two dots", "/x/{v:.}", "/x/\xC3\xC3", false, {}},
      {"invalid byte matched as U+FFFD", "/x/{v:\\x{FFFD}}", "/x/\xFF", true, {{"v", "\xFF"}}},
      {"invalid byte matched by a literal U+FFFD", "/x/{v:\xEF\xBF\xBD}", "/x/\xFF", true,
       {{"v", "\xFF"}}},
      {"invalid byte not outside U+FFFD", "/x/{v:[^\\x{FFFD}]}", "/x/\xFF", false, {}},
      // Assertions look past the variable's text, at the whole path.
      {"end of the path inside a pattern", "/m/{index:[0-9]+$}", "/m/5", true, {{"index", "5"}}},
      {"end of the path before more text", "/p/{a:x$}/{index}", "/p/x/5", false, {}},
      {"word boundary at the neighbour", "/p/x{index:\\B7}", "/p/x7", true, {{"index", "7"}}},
      {"UTF-8 in template", "/caf\xC3\xA9/{v:\\pL+}", "/caf\xC3\xA9/\xC3\xA9t\xC3\xA9", true,
       {{"v", "\xC3\xA9t\xC3\xA9"}}},
  };
  for (const auto& c : cases) ExpectAnswers(c);
}

TEST(PathRouterTest, FirstUsableMatchWins) {
  PathRouter r;
  r.Add("");
  r.Add("/performance/{");
  r.Add("/performance/{:x}");
  r.Add("performance/memory");
  std::size_t memory = r.Add("/performance/memory");
  std::size_t any = r.Add("/performance/{kind}");
  auto m = r.Find("/performance/memory");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->entry, memory);
  EXPECT_TRUE(m->vars.empty());
  m = r.Find("/performance/storage");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->entry, any);
  EXPECT_EQ(m->vars, (Vars{{"kind", "storage"}}));
  EXPECT_FALSE(r.Find("/other").has_value());
}

// ---------------------------------------------------------------------------
// Groups inside patterns.

// A router that asks for every group of the template's expression. Paths of
// valid UTF-8 only. Nothing when the template is unusable; otherwise whether
// and how each path matches.
class Reference {
 public:
  explicit Reference(const std::string& t) {
    RE2::Options o;
    o.set_log_errors(false);
    if (t.empty() || t[0] != '/') return;
    std::vector<std::pair<std::size_t, std::size_t>> vars;
    int level = 0;
    std::size_t open = 0;
    for (std::size_t i = 0; i < t.size(); ++i) {
      if (t[i] == '{') {
        if (++level == 1) open = i;
      } else if (t[i] == '}') {
        if (--level == 0) {
          vars.emplace_back(open, i);
        } else if (level < 0) {
          break;
        }
      }
    }
    if (level != 0) return;
    std::string expr = "^";
    std::size_t end = 0;
    int group = 1;
    for (auto [b, c] : vars) {
      std::string inner = t.substr(b + 1, c - b - 1);
      std::size_t colon = inner.find(':');
      std::string name = inner.substr(0, colon);
      std::string pattern = colon == std::string::npos ? "[^/]+" : inner.substr(colon + 1);
      if (name.empty() || pattern.empty()) return;
      RE2 alone("^" + pattern + "$", o);
      if (!alone.ok()) return;
      expr += RE2::QuoteMeta(t.substr(end, b - end)) + "(" + pattern + ")";
      names_.push_back(name);
      groups_.push_back(group);
      group += 1 + alone.NumberOfCapturingGroups();
      end = c + 1;
    }
    expr += RE2::QuoteMeta(t.substr(end)) + "$";
    re_ = std::make_unique<RE2>(expr, o);
    if (!re_->ok()) re_.reset();
  }
  bool usable() const { return re_ != nullptr; }
  // The whole match and the groups up to the last variable's.
  int submatches() const { return groups_.empty() ? 0 : groups_.back() + 1; }
  std::optional<Vars> Find(const std::string& path) const {
    int n = re_->NumberOfCapturingGroups() + 1;
    std::vector<re2::StringPiece> sub(static_cast<std::size_t>(n));
    if (!re_->Match(path, 0, path.size(), RE2::ANCHOR_BOTH, sub.data(), n)) return std::nullopt;
    Vars vars;
    for (std::size_t v = 0; v < names_.size(); ++v) {
      const re2::StringPiece& s = sub[static_cast<std::size_t>(groups_[v])];
      vars[names_[v]] = s.data() == nullptr ? std::string() : std::string(s);
    }
    return vars;
  }

 private:
  std::unique_ptr<RE2> re_;
  std::vector<std::string> names_;
  std::vector<int> groups_;
};

std::optional<Vars> Found(const PathRouter& r, const std::string& path) {
  auto m = r.Find(path);
  if (!m) return std::nullopt;
  return m->vars;
}

// Templates whose patterns hold groups, and groups' look-alikes that are
// none: asking for the groups up to the last variable's only, each answers
// as written here and as a match that asks for every group.
TEST(PathRouterTest, GroupsInsidePatternsChangeNoValue) {
  const MatchCase cases[] = {
      {"groups before the variable read", "/p/{deep:((a)(b))+}/{index}", "/p/abab/7", true,
       {{"deep", "abab"}, {"index", "7"}}},
      {"groups inside the variable read", "/p/{index:((-)?([0-9]))+}", "/p/-1-2", true,
       {{"index", "-1-2"}}},
      {"groups after the variable read", "/p/{index}/{deep:(a(b)?)*}", "/p/7/aab", true,
       {{"deep", "aab"}, {"index", "7"}}},
      {"named groups", "/{x:(?P<first>a+)(?P<second_2>b+)}/{y}", "/aabb/z", true,
       {{"x", "aabb"}, {"y", "z"}}},
      {"named group holding groups", "/{x:(?P<n>(a)(?:b))+}/{y:(c)}", "/abab/c", true,
       {{"x", "abab"}, {"y", "c"}}},
      {"escaped parentheses", "/{x:\\((a)\\)}/{y}", "/(a)/z", true, {{"x", "(a)"}, {"y", "z"}}},
      {"escaped backslash before a group", "/{x:\\\\(a)}/{y}", "/\\a/z", true,
       {{"x", "\\a"}, {"y", "z"}}},
      {"parenthesis in a class", "/{x:[(]+(b)[)]}/{y}", "/((b)/z", true, {{"x", "((b)"}, {"y", "z"}}},
      {"\"]\" first in a class", "/{x:[]()]+(a)}/{y}", "/]()a/z", true, {{"x", "]()a"}, {"y", "z"}}},
      {"\"]\" first in a negated class", "/{x:[^]/]+(a)}/{y}", "/(ba/z", true,
       {{"x", "(ba"}, {"y", "z"}}},
      {"\"]\" first in a negated class is left out", "/{x:[^]/]+(a)}/{y}", "/]a/z", false, {}},
      {"parentheses after \"]\" first in a negated class", "/{x:[^]()/]+(a)}/{y}", "/bba/z", true,
       {{"x", "bba"}, {"y", "z"}}},
      {"escaped \"]\" in a class", "/{x:[\\](]+(a)}/{y}", "/](a/z", true, {{"x", "](a"}, {"y", "z"}}},
      {"POSIX name in a class", "/{x:[[:digit:](]+(a)}/{y}", "/1(a/z", true,
       {{"x", "1(a"}, {"y", "z"}}},
      {"\"[\" in a class", "/{x:[[(]+(a)}/{y}", "/[(a/z", true, {{"x", "[(a"}, {"y", "z"}}},
      {"quoted run", "/{x:\\Q(a)\\E(b)}/{y}", "/(a)b/z", true, {{"x", "(a)b"}, {"y", "z"}}},
      {"quoted run ending in a backslash", "/{x:\\Q(\\\\E(b)}/{y}", "/(\\b/z", true,
       {{"x", "(\\b"}, {"y", "z"}}},
      {"flags", "/{x:(?i)(a)B}/{y}", "/Ab/z", true, {{"x", "Ab"}, {"y", "z"}}},
      {"flags of a group", "/{x:(?i:(a))b}/{y}", "/Ab/z", true, {{"x", "Ab"}, {"y", "z"}}},
      {"flags do not reach the next variable", "/{x:(?i)(a)}/{y:b}", "/A/B", false, {}},
      {"alternation of groups", "/{x:(a)|(b)c}/{y}", "/bc/z", true, {{"x", "bc"}, {"y", "z"}}},
      {"empty group", "/{x:a()b}/{y}", "/ab/z", true, {{"x", "ab"}, {"y", "z"}}},
      {"one group name in two variables", "/{x:(?P<n>a)}/{y:(?P<n>b)}", "/a/b", true,
       {{"x", "a"}, {"y", "b"}}},
      {"group name not ASCII", "/{x:(?P<\xC3\xA9>a)+}/{y}", "/aa/b", true, {{"x", "aa"}, {"y", "b"}}},
      {"leftmost first across variables", "/{x:(a|ab)(c|bcd)}{y:(d*)}", "/abcd", true,
       {{"x", "abcd"}, {"y", ""}}},
      {"lazy group", "/{x:(a+?)}{y:(a*)}", "/aaa", true, {{"x", "a"}, {"y", "aa"}}},
      {"repeated name, later value wins", "/{id:(a)+}/{id:(b)+}", "/aa/bb", true, {{"id", "bb"}}},
      {"repeated name, each place must match", "/{id:(a)+}/{id:(b)+}", "/bb/bb", false, {}},
      {"repeated name among others", "/{id}/{x:(c)}/{id:[0-9]}", "/a/c/5", true,
       {{"id", "5"}, {"x", "c"}}},
      {"invalid byte beside groups", "/x/{v:(.)(b)}/{w}", "/x/\xFF" "b/c", true,
       {{"v", "\xFF" "b"}, {"w", "c"}}},
      {"\":]\" ends a POSIX name in the same pattern", "/{x:[[:a](]b)}/{y}", "/a]b/z", true,
       {{"x", "a]b"}, {"y", "z"}}},
      {"\":]\" ends a POSIX name of an earlier pattern", "/{x:[[:a]}/{y:(]b)}/{z}", "/:/]b/c", true,
       {{"x", ":"}, {"y", "]b"}, {"z", "c"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PathRouter r;
    std::size_t entry = r.Add(c.tmpl);
    ASSERT_EQ(r.EntryError(entry), nullptr);
    auto m = r.Find(c.path);
    ASSERT_EQ(m.has_value(), c.matches);
    if (m) {
      EXPECT_EQ(m->vars, c.vars);
    }
    Reference before(c.tmpl);
    ASSERT_TRUE(before.usable());
    EXPECT_EQ(r.Submatches(entry), before.submatches());
    if (std::string_view(c.path).find('\xFF') == std::string_view::npos) {
      EXPECT_EQ(Found(r, c.path), before.Find(c.path));
    }
  }
}

// Templates of thousands of groups are unusable, after, before and inside
// the variable read: each is far past the bound on a template's length, and
// asking the matcher for every group before the variable took gigabytes.
TEST(PathRouterTest, ThousandsOfGroupsAreUnusable) {
  constexpr int kGroups = 20000;
  const std::string nested = std::string(kGroups, '(') + "a" + std::string(kGroups, ')');
  std::string sequence, named;
  for (int i = 0; i < kGroups; ++i) {
    sequence += "(a)";
    named += "(?P<g" + std::to_string(i) + ">a)";
  }
  std::string places = "/p";
  for (int i = 0; i < kGroups; ++i) places += "/{index:([0-9])}";
  const std::string aaa(kGroups, 'a');
  std::string digits = "/p";
  for (int i = 0; i < kGroups; ++i) digits += "/" + std::to_string(i % 10);
  const struct {
    const char* name;
    std::string tmpl;
    std::string path;
  } cases[] = {
      {"nested, after", "/p/{index}/{deep:" + nested + "}", "/p/7/a"},
      {"nested, before", "/p/{deep:" + nested + "}/{index}", "/p/a/7"},
      {"nested, inside", "/p/{index:(?:" + nested + ")?[0-9]+}", "/p/a42"},
      {"sequence, before", "/p/{deep:" + sequence + "}/{index}", "/p/" + aaa + "/7"},
      {"named, before", "/p/{deep:" + named + "}/{index}", "/p/" + aaa + "/7"},
      {"one name in every place", places, digits},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PathRouter r;
    std::size_t entry = r.Add(c.tmpl);
    ASSERT_NE(r.EntryError(entry), nullptr);
    EXPECT_EQ(r.Submatches(entry), 0);
    EXPECT_FALSE(r.Find(c.path).has_value());
  }
}

// A pattern and a text it matches, built together.
struct Piece {
  std::string re;
  std::string text;
};

class Patterns {
 public:
  explicit Patterns(std::uint32_t seed) : rng_(seed) {}

  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  Piece Atom(int depth) {
    static const Piece kLeaves[] = {
        {"a", "a"},           {"b", "b"},         {".", "("},           {"[ab]", "b"},
        {"[(]", "("},         {"[]a]", "]"},      {"[^)/]", "("},       {"[[:alpha:]]", "q"},
        {"[\\](]", "]"},      {"\\(", "("},       {"\\)", ")"},         {"\\Q(a)\\E", "(a)"},
        {"\\Q(\\\\E", "(\\"}, {"\\d", "1"},        {"(?i)A", "a"},       {"[[(]", "["},
        {"\\pL", "\xC3\xA9"},  {"[^]]", "("},      {"[[:^digit:](]", "("}, {"\\x28", "("},
        {"[^]()/]", "b"},
    };
    int k = depth > 2 ? 0 : Pick(9);
    if (k < 3) {
      const Piece& l = kLeaves[Pick(static_cast<int>(std::size(kLeaves)))];
      return l;
    }
    Piece in = Seq(depth + 1);
    switch (k) {
      case 3:
        return {"(" + in.re + ")", in.text};
      case 4:
        return {"(?P<n" + std::to_string(names_++) + ">" + in.re + ")", in.text};
      case 5:
        return {"(?:" + in.re + ")", in.text};
      case 6:
        return {"(?i:" + in.re + ")", in.text};
      case 7: {
        Piece other = Seq(depth + 1);
        return {"(" + in.re + "|" + other.re + ")", Pick(2) ? in.text : other.text};
      }
      default: {
        static const char* kRepeats[] = {"*", "+", "?", "{1,2}", "*?", "+?"};
        int r = Pick(static_cast<int>(std::size(kRepeats)));
        int times = r == 0 || r == 4 ? Pick(3) : r == 2 ? Pick(2) : 1 + Pick(2);
        std::string text;
        for (int i = 0; i < times; ++i) text += in.text;
        return {"(" + in.re + ")" + kRepeats[r], text};
      }
    }
  }

  Piece Seq(int depth) {
    Piece s;
    for (int n = 1 + Pick(3); n > 0; --n) {
      Piece a = Atom(depth);
      s.re += a.re;
      s.text += a.text;
    }
    return s;
  }

  // A template of one to three variables and a path it matches.
  Piece Template() {
    static const char* kNames[] = {"x", "y", "index"};
    static const char* kBetween[] = {"/", "-", ""};
    names_ = 0;
    Piece t{"/p/", "/p/"};
    for (int n = 1 + Pick(3); n > 0; --n) {
      Piece p = Pick(4) == 0 ? Piece{"[^/]+", "v"} : Seq(0);
      t.re += std::string("{") + kNames[Pick(3)] + (p.re == "[^/]+" ? "" : ":" + p.re) + "}";
      t.text += p.text;
      if (n > 1) {
        std::string between = kBetween[Pick(3)];
        t.re += between;
        t.text += between;
      }
    }
    return t;
  }

  // `path` with a character left out or put in (between characters: the
  // path stays UTF-8).
  std::string Mutate(std::string path) {
    static const char kChars[] = "ab()[]\\/1A";
    std::size_t at = static_cast<std::size_t>(Pick(static_cast<int>(path.size()) + 1));
    while (at < path.size() && (static_cast<unsigned char>(path[at]) & 0xC0) == 0x80) ++at;
    if (Pick(2) == 0 && at < path.size() && static_cast<unsigned char>(path[at]) < 0x80) {
      path.erase(at, 1);
    } else {
      path.insert(at, 1, kChars[Pick(static_cast<int>(sizeof kChars) - 1)]);
    }
    return path;
  }

 private:
  std::mt19937 rng_;
  int names_ = 0;
};

// Random templates with groups of every kind in their patterns, each on a
// path it matches and on paths a character off: usable or not, matching or
// not, and every value, as a match that asks for every group.
TEST(PathRouterTest, RandomTemplatesAnswerAsWithEveryGroup) {
  Patterns gen(20240605);
  int usable = 0, matched = 0;
  constexpr int kTemplates = 1000;
  for (int i = 0; i < kTemplates; ++i) {
    Piece t = gen.Template();
    SCOPED_TRACE(t.re);
    PathRouter r;
    std::size_t entry = r.Add(t.re);
    Reference before(t.re);
    ASSERT_EQ(r.EntryError(entry) == nullptr, before.usable());
    if (!before.usable()) continue;
    ++usable;
    EXPECT_EQ(r.Submatches(entry), before.submatches());
    EXPECT_TRUE(before.Find(t.text).has_value()) << "the path built with it";
    std::vector<std::string> paths{t.text};
    for (int k = 0; k < 4; ++k) paths.push_back(gen.Mutate(t.text));
    for (const std::string& path : paths) {
      SCOPED_TRACE(path);
      std::optional<Vars> want = before.Find(path);
      matched += want.has_value() ? 1 : 0;
      EXPECT_EQ(Found(r, path), want);
    }
  }
  // Every template is usable; the paths a character off match at times.
  EXPECT_EQ(usable, kTemplates);
  EXPECT_GT(matched, kTemplates + kTemplates / 5);
}

}  // namespace
}  // namespace perfplugin::http
