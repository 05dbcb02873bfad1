#include "pluginlib/plugin/protocol/http/request_target.h"

#include <gtest/gtest.h>

namespace perfplugin::http {
namespace {

TEST(RequestTargetTest, DecodedPathAndReencodedForm) {
  struct Case {
    const char* target;
    bool connect;
    std::string path;    // decoded, what routing sees
    std::string string;  // re-encoded, the request's Path
  } cases[] = {
      {"/performance/memory", false, "/performance/memory", "/performance/memory"},
      {"/performance/memory?x=1", false, "/performance/memory", "/performance/memory?x=1"},
      {"/performance/memory?", false, "/performance/memory", "/performance/memory?"},
      {"/p?a?b%zz", false, "/p", "/p?a?b%zz"},
      {"/performance%2Fmemory", false, "/performance/memory", "/performance%2Fmemory"},
      {"/a%41b", false, "/aAb", "/a%41b"},
      {"/x/%FF", false, "/x/\xFF", "/x/%FF"},
      {"/x/%ff", false, "/x/\xFF", "/x/%ff"},
      {"/caf\xC3\xA9", false, "/caf\xC3\xA9", "/caf%C3%A9"},
      {"/a\"b{c}", false, "/a\"b{c}", "/a%22b%7Bc%7D"},
      {"/a%20b[1];x=y,@:!$&'()*+", false, "/a b[1];x=y,@:!$&'()*+", "/a%20b[1];x=y,@:!$&'()*+"},
      {"/a%3Fb", false, "/a?b", "/a%3Fb"},
      {"*", false, "*", "*"},
      {"HTTP://Example.com:8080/performance/memory?q", false, "/performance/memory",
       "http://Example.com:8080/performance/memory?q"},
      {"http://example.com", false, "", "http://example.com"},
      {"http://user:pa%40ss@host/p", false, "/p", "http://user:pa%40ss@host/p"},
      {"http://[fe80::1%25en0]:80/p", false, "/p", "http://[fe80::1%25en0]:80/p"},
      {"http://h%C3%A9/p", false, "/p", "http://h%C3%A9/p"},
      {"http:opaque", false, "", "http:opaque"},
      {"//double/slash", false, "//double/slash", "//double/slash"},
      {"example.com:443", true, "", "//example.com:443"},
      {"a/performance/memory", true, "", "//a"},
      {"a:8080/p%41th?x=1", true, "", "//a:8080"},
      {"a?", true, "", "//a"},
      {"/connect/path", true, "/connect/path", "/connect/path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    Result<RequestTarget> t = ParseRequestTarget(c.target, c.connect);
    ASSERT_TRUE(t.ok()) << t.error()->Error();
    EXPECT_EQ(t->Path, c.path);
    EXPECT_EQ(t->String(), c.string);
  }
}

TEST(RequestTargetTest, Rejected) {
  struct Case {
    const char* target;
    bool connect;
    const char* err;
  } cases[] = {
      {"", false, "parse : empty url"},
      {"performance", false, "parse performance: invalid URI for request"},
      {"*x", false, "parse *x: invalid URI for request"},
      {"/%", false, "parse /%: invalid URL escape \"%\""},
      {"/%g1", false, "parse /%g1: invalid URL escape \"%g1\""},
      {"/ok?%zz", false, nullptr},
      {":", false, "parse :: missing protocol scheme"},
      {"/a\x01", false, "parse /a\x01: invalid control character in URL"},
      {"/a?\x7f", false, "parse /a?\x7f: invalid control character in URL"},
      {"http://[::1/p", false, "parse http://[::1/p: missing ']' in host"},
      {"http://[::1]x/p", false, "parse http://[::1]x/p: invalid port \"x\" after host"},
      {"http://h:8a/p", false, "parse http://h:8a/p: invalid port \":8a\" after host"},
      {"http://h%41/p", false, "parse http://h%41/p: invalid URL escape \"%41\""},
      {"http://h{/p", false, "parse http://h{/p: invalid character \"{\" in host name"},
      {"http://us{er@h/p", false, "parse http://us{er@h/p: invalid userinfo"},
      {"host:x", true, "parse host:x: invalid port \":x\" after host"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    Result<RequestTarget> t = ParseRequestTarget(c.target, c.connect);
    if (c.err == nullptr) {
      EXPECT_TRUE(t.ok()) << "the query is not decoded";
      continue;
    }
    ASSERT_FALSE(t.ok());
    EXPECT_EQ(t.error()->Error(), c.err);
  }
}

}  // namespace
}  // namespace perfplugin::http
