/*
 * Runs the HTTP server end to end over in-memory streams: requests go in as strings, are parsed
 * and routed against a listener's route table, and responses are captured in a string writer. The
 * cases pin the difference between the reported Path and the decoded path used for matching,
 * registration order between overlapping templates, header and body handling, read errors, and
 * buffering across calls.
 */
#include "pluginlib/plugin/protocol/http/server_http.h"

#include <gtest/gtest.h>

#include "pluginlib/plugin/protocol/http/test_util.h"

namespace perfplugin::http {
namespace {

using protocol::Request;
using protocol::Route;

std::shared_ptr<Route> MakeRoute(std::string path) {
  auto r = std::make_shared<Route>();
  r->Path = std::move(path);
  // These tests never invoke the handler; it is there only to complete each route.
  r->Handle = [](std::shared_ptr<Request>) -> Result<std::shared_ptr<protocol::Response>> {
    return std::shared_ptr<protocol::Response>();
  };
  return r;
}

// A server over `input` with the routes of a listener: the five metric
// routes, the collection, the processor index and the configuration.
class ServerHTTPTest : public ::testing::Test {
 protected:
  // Each call replaces both the writer and the server, so table cases share no buffered bytes or
  // routes. Passing false leaves the server without a router.
  void Serve(std::string input, bool registerRoutes = true) {
    out_ = std::make_shared<stream::StringWriter>();
    server_ = ServerHTTPFactory().GetServer(
        std::make_shared<stream::StringReader>(std::move(input)), out_);
    if (registerRoutes) server_->RegisterRoutes(routes_);
  }

  // A failed read is recorded as a test failure and comes back as null, so callers can stop with
  // ASSERT_NE.
  std::shared_ptr<Request> Receive() {
    Result<std::shared_ptr<Request>> req = server_->ReceiveRequest();
    EXPECT_TRUE(req.ok()) << req.error()->Error();
    return req.ok() ? *req : nullptr;
  }

  std::vector<std::shared_ptr<Route>> routes_ = {
      MakeRoute("/performance/memory"),        MakeRoute("/performance/processor"),
      MakeRoute("/performance/processor/{index}"), MakeRoute("/performance/storage"),
      MakeRoute("/performance/network"),       MakeRoute("/performance/process"),
      MakeRoute("/performance/collection"),    MakeRoute("/performance/config"),
  };
  std::shared_ptr<stream::StringWriter> out_;
  std::shared_ptr<protocol::Server> server_;
};

TEST_F(ServerHTTPTest, RoutesByDecodedPathOnly) {
  // Path keeps the target as sent (query, %2F, absolute form), while matching uses the decoded
  // path alone. For example, %2F decodes to a slash and matches route 0, and an absolute target
  // matches by its path. An empty segment, or a trailing slash after the index, matches nothing. A
  // CONNECT authority target yields the path //a.
  struct Case {
    const char* name;
    std::string input;
    int route;  // index into routes_, -1 for none
    std::string path;
    std::map<std::string, std::string> params;
  } cases[] = {
      {"usual", "GET /performance/memory HTTP/1.1\r\nHost: h\r\n\r\n", 0, "/performance/memory", {}},
      {"bare LF, no Host", "GET /performance/memory HTTP/1.1\n\n", 0, "/performance/memory", {}},
      {"lower-case method", "get /performance/memory HTTP/1.1\r\n\r\n", 0, "/performance/memory",
       {}},
      {"DELETE", "DELETE /performance/memory HTTP/1.1\r\n\r\n", 0, "/performance/memory", {}},
      {"query ignored", "GET /performance/memory?x=1 HTTP/1.1\r\n\r\n", 0,
       "/performance/memory?x=1", {}},
      {"encoded slash", "GET /performance%2Fmemory HTTP/1.1\r\n\r\n", 0, "/performance%2Fmemory",
       {}},
      {"absolute target", "GET http://agent:80/performance/memory HTTP/1.1\r\n\r\n", 0,
       "http://agent:80/performance/memory", {}},
      {"processor index", "GET /performance/processor/3 HTTP/1.1\r\n\r\n", 2,
       "/performance/processor/3", {{"index", "3"}}},
      {"index not a number still matches", "GET /performance/processor/x HTTP/1.1\r\n\r\n", 2,
       "/performance/processor/x", {{"index", "x"}}},
      {"empty index", "GET /performance/processor/ HTTP/1.1\r\n\r\n", -1,
       "/performance/processor/", {}},
      {"trailing slash after index", "GET /performance/processor/3/ HTTP/1.1\r\n\r\n", -1,
       "/performance/processor/3/", {}},
      {"no route", "GET /performance/other HTTP/1.1\r\n\r\n", -1, "/performance/other", {}},
      {"star", "OPTIONS * HTTP/1.1\r\n\r\n", -1, "*", {}},
      {"CONNECT target is host and port only", "CONNECT a/performance/memory HTTP/1.1\r\n\r\n",
       -1, "//a", {}},
      {"CONNECT with a path target routes", "CONNECT /performance/memory HTTP/1.1\r\n\r\n", 0,
       "/performance/memory", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Serve(c.input);
    auto req = Receive();
    ASSERT_NE(req, nullptr);
    EXPECT_EQ(req->Path, c.path);
    // Query parameters are never parsed into Params, even for ?x=1.
    EXPECT_TRUE(req->Params.empty());
    if (c.route < 0) {
      EXPECT_EQ(req->Route, nullptr);
      EXPECT_EQ(req->PathParams, nullptr);
      continue;
    }
    // Route is compared by pointer, so the exact registered object must come back.
    EXPECT_EQ(req->Route, routes_[static_cast<std::size_t>(c.route)]);
    ASSERT_NE(req->PathParams, nullptr);
    EXPECT_EQ(*req->PathParams, c.params);
  }
}

TEST_F(ServerHTTPTest, WithoutRoutesNothingIsRouted) {
  Serve("GET /performance/memory HTTP/1.1\r\n\r\n", false);
  auto req = Receive();
  ASSERT_NE(req, nullptr);
  EXPECT_EQ(req->Route, nullptr);
  EXPECT_EQ(req->PathParams, nullptr);
}

TEST_F(ServerHTTPTest, LaterRegistrationsAppendAndUnusableTemplatesAreSkipped) {
  // These four templates are kept as entries but never match. Both later registrations match
  // /performance/memory, and the one registered first wins over the exact literal.
  routes_ = {MakeRoute(""), MakeRoute("performance/memory"), MakeRoute("/performance/{x"),
             MakeRoute("/performance/{:y}")};
  Serve("GET /performance/memory HTTP/1.1\r\n\r\n");
  auto first = MakeRoute("/performance/{kind}");
  auto second = MakeRoute("/performance/memory");
  server_->RegisterRoutes({first});
  server_->RegisterRoutes({second});
  auto req = Receive();
  ASSERT_NE(req, nullptr);
  EXPECT_EQ(req->Route, first);
  EXPECT_EQ(*req->PathParams, (std::map<std::string, std::string>{{"kind", "memory"}}));
}

// %FF decodes to a single byte that is not valid UTF-8. The variable captures exactly that byte,
// while Path stays percent-encoded.
TEST_F(ServerHTTPTest, InvalidUtf8PathByteIsOneCharacter) {
  routes_ = {MakeRoute("/x/{v}")};
  Serve("GET /x/%FF HTTP/1.1\r\n\r\n");
  auto req = Receive();
  ASSERT_NE(req, nullptr);
  ASSERT_NE(req->Route, nullptr);
  EXPECT_EQ(req->PathParams->at("v"), "\xFF");
  EXPECT_EQ(req->Path, "/x/%FF");
}

TEST_F(ServerHTTPTest, HeadersAndBody) {
  Serve("POST /performance/config HTTP/1.1\r\nHost: h\r\ncontent-type: text/json\r\n"
        "Content-Length: 5\r\n\r\n{\"a\":1}xyz");
  auto req = Receive();
  ASSERT_NE(req, nullptr);
  // Host is absent from Headers, and field names come back in canonical case, so content-type
  // appears as Content-Type.
  EXPECT_EQ(req->Headers, (protocol::Headers{{"Content-Length", {"5"}},
                                             {"Content-Type", {"text/json"}}}));
  // Content-Length 5 limits the body to {"a": followed by EOF; the trailing bytes are never
  // returned.
  testing::Drained body = testing::Drain(*req->Body);
  EXPECT_EQ(body.data, "{\"a\":");
  EXPECT_EQ(body.err, "EOF");
}

TEST_F(ServerHTTPTest, ReadErrorsComeBackUnchanged) {
  // Empty input ends before a request line and reports ErrEOF. A header block with no closing
  // blank line ends mid-request and reports ErrUnexpectedEOF.
  Serve("");
  Result<std::shared_ptr<Request>> req = server_->ReceiveRequest();
  ASSERT_FALSE(req.ok());
  EXPECT_EQ(req.error(), stream::ErrEOF());
  Serve("GET /performance/memory HTTP/1.1\r\nA: b\r\n");
  req = server_->ReceiveRequest();
  ASSERT_FALSE(req.ok());
  EXPECT_EQ(req.error(), stream::ErrUnexpectedEOF());
}

TEST(ServerHTTPBufferTest, EachReceiveBuffersAfreshUnlessGivenABufferedReader) {
  const std::string two =
      "GET /a HTTP/1.1\r\n\r\nGET /b HTTP/1.1\r\n\r\n";
  auto out = std::make_shared<stream::StringWriter>();

  // A plain stream: the first call's buffer took both requests.
  auto plain = ServerHTTPFactory().GetServer(std::make_shared<stream::StringReader>(two), out);
  // The first call's 4096-byte buffer took both requests from the plain reader and was then
  // dropped, so the second call finds the stream at EOF.
  ASSERT_TRUE(plain->ReceiveRequest().ok());
  Result<std::shared_ptr<Request>> next = plain->ReceiveRequest();
  ASSERT_FALSE(next.ok());
  EXPECT_EQ(next.error(), stream::ErrEOF());

  // A buffered reader of 4096 bytes is used as it is.
  auto buffered = std::make_shared<BufferedReader>(std::make_shared<stream::StringReader>(two));
  auto server = ServerHTTPFactory().GetServer(buffered, out);
  // Here both calls share the same buffered reader, so the second request is read from its
  // leftover bytes.
  ASSERT_TRUE(server->ReceiveRequest().ok());
  next = server->ReceiveRequest();
  ASSERT_TRUE(next.ok());
  EXPECT_EQ((*next)->Path, "/b");
}

TEST_F(ServerHTTPTest, SendResponseWritesToTheResponseStream) {
  Serve("");
  auto res = std::make_shared<protocol::Response>();
  // SetError gives a 404 whose error text appears both in the error-code header and as the
  // plain-text body.
  res->SetError(404, NewError("ErrInvalidPluginPath"));
  ASSERT_EQ(server_->SendResponse(res), nullptr);
  EXPECT_EQ(out_->str(),
            "HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Type: text/plain\r\n"
            "Quillmore-Plugin-Error-Code: ErrInvalidPluginPath\r\n\r\nErrInvalidPluginPath");
  // A null response adds nothing to the output and returns the fixed message.
  Error err = server_->SendResponse(nullptr);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Error(), "no response to send");
}

}  // namespace
}  // namespace perfplugin::http
