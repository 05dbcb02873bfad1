#include "pluginlib/plugin/protocol/http/router.h"

#include <gtest/gtest.h>

namespace perfplugin::http {
namespace {

using Vars = std::map<std::string, std::string>;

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

struct MatchCase {
  const char* name;
  const char* tmpl;
  const char* path;
  bool matches;
  Vars vars;
};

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
      {"invalid UTF-8 byte is one character", "/x/{v}", "/x/\xFF", true, {{"v", "\xFF"}}},
      {"invalid bytes among valid ones", "/x/{v}/{w}", "/x/a\xC3\xFF\xC3\xA9/\xED\xA0\x80", true,
       {{"v", "a\xC3\xFF\xC3\xA9"}, {"w", "\xED\xA0\x80"}}},
      {"one invalid byte is one dot", "/x/{v:.}", "/x/\xFF", true, {{"v", "\xFF"}}},
      {"a valid character is one dot", "/x/{v:.}", "/x/\xC3\xA9", true, {{"v", "\xC3\xA9"}}},
      {"two invalid bytes are two dots", "/x/{v:.}", "/x/\xC3\xC3", false, {}},
      {"UTF-8 in template", "/caf\xC3\xA9/{v:\\pL+}", "/caf\xC3\xA9/\xC3\xA9t\xC3\xA9", true,
       {{"v", "\xC3\xA9t\xC3\xA9"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PathRouter r;
    ASSERT_EQ(r.EntryError(r.Add(c.tmpl)), nullptr);
    auto m = r.Find(c.path);
    ASSERT_EQ(m.has_value(), c.matches);
    if (m) {
      EXPECT_EQ(m->vars, c.vars);
    }
  }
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

}  // namespace
}  // namespace perfplugin::http
