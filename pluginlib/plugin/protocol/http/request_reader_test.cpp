/*
 * Checks ReadRequest, and the body readers it builds, against tables of inputs. The tables cover
 * request lines and header sections that fail or parse, each way a body is framed or ends, and
 * inputs cut after every byte. Read builds a BufferedReader over a PieceReader and reads one
 * request. Bodies are read to their end with Drain, and its data and error text are compared.
 */
#include "pluginlib/plugin/protocol/http/request_reader.h"

#include <gtest/gtest.h>

#include "pluginlib/plugin/protocol/http/test_util.h"

namespace perfplugin::http {
namespace {

using testing::Drain;
using testing::PieceReader;

// Every case runs with the input arriving whole and one byte at a time, so
// that no rule depends on where the reads split the input.
constexpr std::size_t kSteps[] = {1 << 20, 1};

// Builds a fresh reader per call, so no state carries over between cases. The buffer has the
// default size of 4096 bytes, which the long size-line cases exceed.
Result<RawRequest> Read(const std::string& input, std::size_t step) {
  auto r = std::make_shared<BufferedReader>(std::make_shared<PieceReader>(input, step));
  return ReadRequest(r);
}

// The expected texts fix the messages byte for byte, quoting included. Quote escapes tabs, quotes
// and backslashes, as the "quoted line escapes" input shows; that input has no blank at all, so
// its request line is malformed.
TEST(RequestReaderTest, FailureTable) {
  // name labels each failure through SCOPED_TRACE; err is compared with the error's text.
  struct Case {
    const char* name;
    std::string input;
    std::string err;
  } cases[] = {
      {"empty input", "", "EOF"},
      {"ends inside header section", "GET / HTTP/1.1\r\nA: b\r\n", "unexpected EOF"},
      {"ends after request line without LF", "GET / HTTP/1.1", "unexpected EOF"},
      {"ends inside continuation", "GET / HTTP/1.1\r\nA: b\r\n  c", "unexpected EOF"},
      {"ends inside method", "GET", "unexpected EOF"},
      {"ends inside request line with one blank", "GET /", "unexpected EOF"},
      {"ends inside header name", "GET / HTTP/1.1\r\nFoo", "unexpected EOF"},
      {"ends after the CR of the empty line", "GET / HTTP/1.1\r\n\r", "unexpected EOF"},
      {"ends after CR of a header line", "GET / HTTP/1.1\r\nA: b\r", "unexpected EOF"},
      {"one blank", "GET /\r\n\r\n", "malformed HTTP request \"GET /\""},
      {"empty first line", "\r\nGET / HTTP/1.1\r\n\r\n", "malformed HTTP request \"\""},
      {"quoted line escapes", "GET\t\"/\"\\\r\n\r\n", "malformed HTTP request \"GET\\t\\\"/\\\"\\\\\""},
      {"version without minor", "GET / HTTP/1\r\n\r\n", "malformed HTTP version \"HTTP/1\""},
      {"version lower case", "GET / http/1.1\r\n\r\n", "malformed HTTP version \"http/1.1\""},
      {"version with third blank", "GET / HTTP/1.1 x\r\n\r\n",
       "malformed HTTP version \"HTTP/1.1 x\""},
      {"version too large", "GET / HTTP/1000001.0\r\n\r\n",
       "malformed HTTP version \"HTTP/1000001.0\""},
      {"minor too large", "GET / HTTP/1.1000001\r\n\r\n",
       "malformed HTTP version \"HTTP/1.1000001\""},
      {"version with signs", "GET / HTTP/+1.-0\r\n\r\n", "malformed HTTP version \"HTTP/+1.-0\""},
      {"version with plus major", "GET / HTTP/+1.1\r\n\r\n", "malformed HTTP version \"HTTP/+1.1\""},
      {"version with minus zero minor", "GET / HTTP/1.-0\r\n\r\n",
       "malformed HTTP version \"HTTP/1.-0\""},
      {"version with plus minor", "GET / HTTP/1.+1\r\n\r\n", "malformed HTTP version \"HTTP/1.+1\""},
      {"version without major", "GET / HTTP/.1\r\n\r\n", "malformed HTTP version \"HTTP/.1\""},
      {"version without minor digits", "GET / HTTP/1.\r\n\r\n", "malformed HTTP version \"HTTP/1.\""},
      {"version with two dots", "GET / HTTP/1.1.1\r\n\r\n", "malformed HTTP version \"HTTP/1.1.1\""},
      {"version with major beyond 64 bits", "GET / HTTP/18446744073709551617.1\r\n\r\n",
       "malformed HTTP version \"HTTP/18446744073709551617.1\""},
      {"empty target", "GET  HTTP/1.1\r\n\r\n", "parse : empty url"},
      {"relative target", "GET performance/memory HTTP/1.1\r\n\r\n",
       "parse performance/memory: invalid URI for request"},
      {"bad escape", "GET /a%zz/b HTTP/1.1\r\n\r\n", "parse /a%zz/b: invalid URL escape \"%zz\""},
      {"short escape at end", "GET /a%4 HTTP/1.1\r\n\r\n", "parse /a%4: invalid URL escape \"%4\""},
      {"missing scheme", "GET :x HTTP/1.1\r\n\r\n", "parse :x: missing protocol scheme"},
      {"bad port", "GET http://h:x/ HTTP/1.1\r\n\r\n",
       "parse http://h:x/: invalid port \":x\" after host"},
      {"header without colon", "GET / HTTP/1.1\r\nA: b\r\nNoColon\r\n\r\n",
       "malformed MIME header line: NoColon"},
      {"first header line starts with blank", "GET / HTTP/1.1\r\n A: b\r\n\r\n",
       "malformed MIME header initial line:  A: b"},
      {"unsupported coding", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked, GZip\r\n\r\n",
       "unsupported transfer encoding \"gzip\""},
      {"chunked twice", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked,CHUNKED\r\n\r\n",
       "too many transfer encodings \"chunked,chunked\""},
      {"differing lengths", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
       "http: message cannot contain multiple Content-Length headers; got [\"1\" \"2\"]"},
      {"HEAD with length", "HEAD / HTTP/1.1\r\nContent-Length: 5\r\n\r\n",
       "http: method cannot contain a Content-Length; got [\"5\"]"},
      {"HEAD with padded zero", "HEAD / HTTP/1.1\r\nContent-Length: 00\r\n\r\n",
       "http: method cannot contain a Content-Length; got [\"00\"]"},
      {"length not a number", "POST / HTTP/1.1\r\nContent-Length: 12a\r\n\r\n",
       "bad Content-Length \"12a\""},
      {"negative length", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n",
       "bad Content-Length \"-1\""},
      {"length beyond 64 bits", "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n",
       "bad Content-Length \"99999999999999999999\""},
      {"length 2^64+4 does not wrap", "POST / HTTP/1.1\r\nContent-Length: 18446744073709551620\r\n\r\n",
       "bad Content-Length \"18446744073709551620\""},
      {"length 2^64", "POST / HTTP/1.1\r\nContent-Length: 18446744073709551616\r\n\r\n",
       "bad Content-Length \"18446744073709551616\""},
      {"length 2^64-1", "POST / HTTP/1.1\r\nContent-Length: 18446744073709551615\r\n\r\n",
       "bad Content-Length \"18446744073709551615\""},
      {"length 2^63", "POST / HTTP/1.1\r\nContent-Length: 9223372036854775808\r\n\r\n",
       "bad Content-Length \"9223372036854775808\""},
      {"length minus zero", "POST / HTTP/1.1\r\nContent-Length: -0\r\n\r\n",
       "bad Content-Length \"-0\""},
      {"length sign only", "POST / HTTP/1.1\r\nContent-Length: +\r\n\r\n",
       "bad Content-Length \"+\""},
      {"length with two signs", "POST / HTTP/1.1\r\nContent-Length: ++1\r\n\r\n",
       "bad Content-Length \"++1\""},
      {"length plus minus", "POST / HTTP/1.1\r\nContent-Length: +-1\r\n\r\n",
       "bad Content-Length \"+-1\""},
      {"length with inner blank", "POST / HTTP/1.1\r\nContent-Length: 1 2\r\n\r\n",
       "bad Content-Length \"1 2\""},
      {"forbidden trailer", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTrailer: X, content-length\r\n\r\n",
       "bad trailer key \"Content-Length\""},
      {"trailer without chunked", "POST / HTTP/1.1\r\nTrailer: X-Sum\r\n\r\n",
       "trailer header without chunked transfer encoding"},
  };
  // Some cases trace edge rules. "GET  HTTP/1.1" has two adjacent blanks and so an empty target.
  // "HTTP/1.1 x" fails as a version because everything after the second blank is the version.
  // 18446744073709551620 is 2^64+4 and would become 4 if parsing wrapped instead of refusing
  // overflow.
  for (const auto& c : cases) {
    for (std::size_t step : kSteps) {
      SCOPED_TRACE(std::string(c.name) + ", step " + std::to_string(step));
      // The case with a blank at the start of the first header line expects two blanks after the
      // colon in its message: one from the message text and one kept from the rejected line.
      Result<RawRequest> req = Read(c.input, step);
      ASSERT_FALSE(req.ok());
      // Only the texts are compared here; the next test checks that the end-of-input errors are
      // the stream's own objects.
      EXPECT_EQ(req.error()->Error(), c.err);
    }
  }
}

// ReadRequest must hand back the very ErrEOF() and ErrUnexpectedEOF() objects, because the reader
// code compares these errors with ==.
TEST(RequestReaderTest, EndOfInputErrorsAreTheStreamOnes) {
  Result<RawRequest> req = Read("", 1);
  ASSERT_FALSE(req.ok());
  EXPECT_EQ(req.error(), stream::ErrEOF());
  // A complete request line followed by nothing: the header section meets ErrEOF(), which
  // ReadRequest turns into ErrUnexpectedEOF().
  req = Read("GET / HTTP/1.1\r\n", 1);
  ASSERT_FALSE(req.ok());
  EXPECT_EQ(req.error(), stream::ErrUnexpectedEOF());
}

// A single request touches each header rule. The expected map is the whole header, so any extra or
// missing field fails the test.
TEST(RequestReaderTest, RequestLineAndHeaderSection) {
  // The request line and the first two header lines end in a bare LF.
  const std::string input =
      "get /performance/memory HTTP/1.0\n"  // bare LF, any method, HTTP/1.0
      "host: example\n"
      "content-type: text/json\r\n"
      "X-Multi: a\r\n"
      "x-multi: b \r\n"
      "X-Folded: one\r\n"
      " \t two\r\n"
      "\tthree\r\n"
      "Spaced-Name  :   \t value\t \r\n"
      "Odd name: kept\r\n"
      ": no name\r\n"
      "x_under-score: 1\r\n"
      "X-Cr: b\r\r\n"        // only blanks and tabs are trimmed
      "X-Lead-Cr:\t\rb\r\n"
      "Pragma: no-cache\r\n"
      "\r\n"
      "ignored body";
  for (std::size_t step : kSteps) {
    SCOPED_TRACE(step);
    Result<RawRequest> req = Read(input, step);
    ASSERT_TRUE(req.ok()) << req.error()->Error();
    EXPECT_EQ(req->Method, "get");
    EXPECT_EQ(req->ProtoMajor, 1);
    EXPECT_EQ(req->ProtoMinor, 0);
    EXPECT_EQ(req->URL.Path, "/performance/memory");
    EXPECT_EQ(req->Header, (protocol::Headers{
                               {"Cache-Control", {"no-cache"}},
                               {"Content-Type", {"text/json"}},
                               {"Odd name", {"kept"}},
                               {"Pragma", {"no-cache"}},
                               {"Spaced-Name", {"value"}},
                               {"X-Cr", {"b\r"}},
                               {"X-Folded", {"one two three"}},
                               {"X-Lead-Cr", {"\rb"}},
                               {"X-Multi", {"a", "b"}},
                               {"X_under-Score", {"1"}},
                           }));
    // There is neither Content-Length nor chunked coding, so "ignored body" is never read and the
    // body is empty.
    EXPECT_EQ(Drain(*req->Body).data, "");
  }
}

// Every line ends at a line feed, so a request cut after any byte but the
// last is incomplete: "EOF" before the first byte, "unexpected EOF" after.
TEST(RequestReaderTest, InputCutAtEveryByte) {
  // A bare LF and a folded field sit in the middle, so the cuts fall inside each kind of line.
  const std::string input =
      "POST /performance/config HTTP/1.1\r\n"
      "Content-Type: text/json\n"
      "X-Folded: one\r\n"
      "\ttwo\r\n"
      "Content-Length: 2\r\n"
      "\r\n";
  // cut stops one short of the whole input, so even a missing final line feed is covered.
  for (std::size_t cut = 0; cut < input.size(); ++cut) {
    for (std::size_t step : kSteps) {
      SCOPED_TRACE("cut at " + std::to_string(cut) + ", step " + std::to_string(step));
      Result<RawRequest> req = Read(input.substr(0, cut), step);
      ASSERT_FALSE(req.ok());
      EXPECT_EQ(req.error(), cut == 0 ? stream::ErrEOF() : stream::ErrUnexpectedEOF());
    }
  }
  // The uncut input must parse, which shows that the failures above come from the cut alone; the
  // folded line joins as "one two".
  Result<RawRequest> whole = Read(input, 1);
  ASSERT_TRUE(whole.ok()) << whole.error()->Error();
  EXPECT_EQ(whole->Header.at("X-Folded"), std::vector<std::string>{"one two"});
}

// A chunked body cut after any byte ends in an error, never in a short body
// that looks complete.
TEST(RequestReaderTest, ChunkedBodyCutAtEveryByte) {
  // The request head is complete in every run, so ReadRequest always succeeds and the cut only
  // affects the body.
  const std::string head = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  // A chunk extension ";e=1" and two data chunks, then the final chunk with one trailer field.
  const std::string chunks = "3;e=1\r\nabc\r\n2\r\nde\r\n";
  const std::string final = "0\r\nX-Sum: 5\r\n\r\n";
  const std::string body = chunks + final;
  for (std::size_t cut = 0; cut <= body.size(); ++cut) {
    for (std::size_t step : kSteps) {
      SCOPED_TRACE("cut at " + std::to_string(cut) + ", step " + std::to_string(step));
      Result<RawRequest> req = Read(head + body.substr(0, cut), step);
      ASSERT_TRUE(req.ok()) << req.error()->Error();
      // chunks is 19 bytes, and cut 22 lands right after "0\r\n", where the trailer peek finds no
      // bytes. Cuts 19 to 21 leave the size line without its line feed, so ReadSlice meets the end
      // and the body gives "unexpected EOF". Only the full 34 bytes end in "EOF".
      std::string want = cut == body.size()                 ? "EOF"
                         : cut >= chunks.size() + 3         ? "http: unexpected EOF reading trailer"
                                                            : "unexpected EOF";
      EXPECT_EQ(Drain(*req->Body).err, want);
    }
  }
}

// Each case expects host and port in Host with Path empty, even when the target carries a path or
// a query. A target that starts with "/" keeps it as Path and leaves Host empty.
TEST(RequestReaderTest, ConnectTargetIsHostAndPortOnly) {
  struct Case {
    const char* target;
    std::string host, path;
  } cases[] = {
      {"a/performance/memory", "a", ""},
      {"agent:443", "agent:443", ""},
      {"agent:443?x=1", "agent:443", ""},
      {"/performance/memory", "", "/performance/memory"},
  };
  for (const auto& c : cases) {
    for (std::size_t step : kSteps) {
      SCOPED_TRACE(std::string(c.target) + ", step " + std::to_string(step));
      // Each target sits between "CONNECT" and the version, so it reaches the target parser as
      // written.
      Result<RawRequest> req = Read(std::string("CONNECT ") + c.target + " HTTP/1.1\r\n\r\n", step);
      ASSERT_TRUE(req.ok()) << req.error()->Error();
      EXPECT_EQ(req->URL.Host, c.host);
      EXPECT_EQ(req->URL.Path, c.path);
      EXPECT_EQ(req->URL.RawQuery, "");
    }
  }
}

TEST(RequestReaderTest, PragmaKeepsExistingCacheControl) {
  Result<RawRequest> req =
      Read("GET / HTTP/1.1\r\nPragma: no-cache\r\nCache-Control: max-age=5\r\n\r\n", 1);
  ASSERT_TRUE(req.ok());
  EXPECT_EQ(req->Header.at("Cache-Control"), std::vector<std::string>{"max-age=5"});
  req = Read("GET / HTTP/1.1\r\nPragma: x\r\nPragma: no-cache\r\n\r\n", 1);
  ASSERT_TRUE(req.ok());
  EXPECT_EQ(req->Header.count("Cache-Control"), 0u) << "only the first Pragma value counts";
}

// Versions that must parse: leading zeros are accepted and read as decimal, and 1000000 is the
// largest major and minor.
TEST(RequestReaderTest, VersionForms) {
  struct Case {
    const char* version;
    int major, minor;
  } cases[] = {{"HTTP/1.1", 1, 1}, {"HTTP/1.0", 1, 0}, {"HTTP/2.0", 2, 0},
               {"HTTP/0.9", 0, 9}, {"HTTP/1000000.1000000", 1000000, 1000000},
               {"HTTP/01.01", 1, 1}, {"HTTP/0.0", 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    // Runs with the whole input at once only; the failing versions in the table run with both
    // steps.
    Result<RawRequest> req = Read(std::string("GET / ") + c.version + "\r\n\r\n", 1 << 20);
    ASSERT_TRUE(req.ok());
    EXPECT_EQ(req->ProtoMajor, c.major);
    EXPECT_EQ(req->ProtoMinor, c.minor);
  }
}

// Each case gives what the body yields up to its end, the error that ends it, and the header map
// left after framing.
TEST(RequestReaderTest, BodyFraming) {
  // Has no empty line, so each chunked case adds its own header lines or "\r\n" after it.
  const std::string chunkedHead = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n";
  struct Case {
    const char* name;
    std::string input;
    std::string body;
    std::string end;  // error text that ends the body
    protocol::Headers headers;
  } cases[] = {
      {"length shorter than what follows", "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhelloWORLD",
       "hello", "EOF", {{"Content-Length", {"5"}}}},
      {"input ends inside length", "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhel", "hel",
       "unexpected EOF", {{"Content-Length", {"5"}}}},
      {"plus sign", "POST / HTTP/1.1\r\nContent-Length: +3\r\n\r\nabcd", "abc", "EOF",
       {{"Content-Length", {"+3"}}}},
      {"plus zero", "POST / HTTP/1.1\r\nContent-Length: +0\r\n\r\nabc", "", "EOF",
       {{"Content-Length", {"+0"}}}},
      {"largest length", "POST / HTTP/1.1\r\nContent-Length: 9223372036854775807\r\n\r\nab", "ab",
       "unexpected EOF", {{"Content-Length", {"9223372036854775807"}}}},
      {"equal lengths reduced to one", "POST / HTTP/1.1\r\nContent-Length: 2\r\nContent-Length:  2 \r\n\r\nabc",
       "ab", "EOF", {{"Content-Length", {"2"}}}},
      {"zero length", "POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\nabc", "", "EOF",
       {{"Content-Length", {"0"}}}},
      {"empty length removed", "POST / HTTP/1.1\r\nContent-Length: \r\n\r\nabc", "", "EOF", {}},
      {"no framing, bytes follow", "POST / HTTP/1.1\r\n\r\nabc", "", "EOF", {}},
      {"chunked with extension, length removed",
       chunkedHead + "Content-Length: 3\r\n\r\n5\r\nhello\r\n6;name=v\r\n world\r\n0\r\n\r\nNEXT",
       "hello world", "EOF", {}},
      {"chunked, bare LF size lines, upper-case hex", chunkedHead + "\r\nA\nabcdefghij\r\n0\n\r\n",
       "abcdefghij", "EOF", {}},
      {"chunked with trailer", chunkedHead + "Trailer: X-Sum\r\n\r\n1\r\na\r\n0\r\nX-Sum: 1\r\n\r\n",
       "a", "EOF", {}},
      {"identity ends the list", "POST / HTTP/1.1\r\nTransfer-Encoding: identity, gzip\r\nContent-Length: 1\r\n\r\nab",
       "a", "EOF", {{"Content-Length", {"1"}}}},
      {"coding ignored on HTTP/1.0", "POST / HTTP/1.0\r\nTransfer-Encoding: gzip\r\nContent-Length: 2\r\n\r\nabc",
       "ab", "EOF", {{"Content-Length", {"2"}}}},
      {"chunked ignored on HTTP/1.0", "POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\n\r\n",
       "", "EOF", {}},
      {"HEAD never has a body", "HEAD / HTTP/1.1\r\nContent-Length: 0\r\n\r\nabc", "", "EOF",
       {{"Content-Length", {"0"}}}},
      {"HEAD chunked", "HEAD / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\n\r\n",
       "", "EOF", {}},
      {"data not followed by CRLF", chunkedHead + "\r\n3\r\nabcX\r\n0\r\n\r\n", "abc",
       "malformed chunked encoding", {}},
      {"data followed by bare LF", chunkedHead + "\r\n3\r\nabc\n0\r\n\r\n", "abc",
       "malformed chunked encoding", {}},
      {"size not hexadecimal", chunkedHead + "\r\n3x\r\nabc\r\n", "", "invalid byte in chunk length", {}},
      {"size with leading blank", chunkedHead + "\r\n 3\r\nabc\r\n", "", "invalid byte in chunk length", {}},
      {"first size line empty", chunkedHead + "\r\n\r\n", "", "invalid byte in chunk length", {}},
      {"first size line bare LF", chunkedHead + "\r\n\n0\r\n\r\n", "", "invalid byte in chunk length", {}},
      {"size line of an extension only", chunkedHead + "\r\n;x=1\r\n\r\n", "",
       "invalid byte in chunk length", {}},
      {"size line of blanks only", chunkedHead + "\r\n \t\r\n\r\n", "", "invalid byte in chunk length", {}},
      {"later size line empty", chunkedHead + "\r\n1\r\na\r\n\r\n\r\n", "a",
       "invalid byte in chunk length", {}},
      {"size of 17 digits", chunkedHead + "\r\n00000000000000001\r\na\r\n", "",
       "http chunk length too large", {}},
      {"size of 16 digits is fine", chunkedHead + "\r\n0000000000000001\r\na\r\n0\r\n\r\n", "a", "EOF",
       {}},
      {"size line of 4096 bytes", chunkedHead + "\r\n1;" + std::string(4092, 'x') + "\r\n", "",
       "header line too long", {}},
      {"size line of 4095 bytes", chunkedHead + "\r\n1;" + std::string(4091, 'x') + "\r\na\r\n0\r\n\r\n",
       "a", "EOF", {}},
      {"size line longer than the buffer", chunkedHead + "\r\n1;" + std::string(5000, 'x') + "\r\n",
       "", "header line too long", {}},
      {"input ends inside data", chunkedHead + "\r\n5\r\nab", "ab", "unexpected EOF", {}},
      {"input ends inside size line", chunkedHead + "\r\n5", "", "unexpected EOF", {}},
      {"input ends before chunk CRLF", chunkedHead + "\r\n2\r\nab\r", "ab", "unexpected EOF", {}},
      {"input ends after final chunk", chunkedHead + "\r\n1\r\na\r\n0\r\n", "a",
       "http: unexpected EOF reading trailer", {}},
      {"input ends inside trailer", chunkedHead + "\r\n0\r\nX: 1\r\n", "",
       "http: unexpected EOF reading trailer", {}},
      {"input ends inside trailer line", chunkedHead + "\r\n0\r\nX: 1", "",
       "http: unexpected EOF reading trailer", {}},
      {"input ends after CR of final empty line", chunkedHead + "\r\n0\r\n\r", "",
       "http: unexpected EOF reading trailer", {}},
      {"malformed trailer line", chunkedHead + "\r\n0\r\nbad\r\n\r\n", "",
       "malformed MIME header line: bad", {}},
  };
  // Traced limits: "1;" plus 4092 bytes plus CR LF is a 4096-byte size line and is too long, while
  // 4091 bytes leave 4095 and pass. 5000 bytes overrun the 4096-byte buffer, which ReadSlice
  // reports as full and the body as too long. Seventeen hexadecimal digits are too many even with
  // leading zeros.
  for (const auto& c : cases) {
    for (std::size_t step : kSteps) {
      SCOPED_TRACE(std::string(c.name) + ", step " + std::to_string(step));
      Result<RawRequest> req = Read(c.input, step);
      // Every case frames without error, so body errors surface only while the body is read.
      ASSERT_TRUE(req.ok()) << req.error()->Error();
      // Framing edits the header: Transfer-Encoding and Trailer always go. Content-Length goes for
      // a chunked body or an empty value and otherwise stays as sent, such as "+3".
      EXPECT_EQ(req->Header, c.headers);
      testing::Drained d = Drain(*req->Body);
      // For "data not followed by CRLF" the three bytes come out before the error. Read whole, one
      // call returns them together with the error. Read one byte at a time, the body stops while
      // fewer than two bytes are buffered and reports the error on a later call.
      EXPECT_EQ(d.data, c.body);
      EXPECT_EQ(d.err, c.end);
      // A second drain must end with the same text, so the body keeps its end and each error.
      EXPECT_EQ(Drain(*req->Body).err, c.end) << "the end or error stays";
    }
  }
}

// A chunked body stops right after its final empty line, leaving the next bytes in the shared
// reader.
TEST(RequestReaderTest, ChunkedBodyLeavesFollowingBytes) {
  auto r = std::make_shared<BufferedReader>(std::make_shared<PieceReader>(
      "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n\r\nrest", 1 << 20));
  Result<RawRequest> req = ReadRequest(r);
  ASSERT_TRUE(req.ok());
  EXPECT_EQ(Drain(*req->Body).data, "ab");
  // The BufferedReader itself still holds "rest", so the trailer step took only the CR LF.
  EXPECT_EQ(Drain(*r).data, "rest");
}

}  // namespace
}  // namespace perfplugin::http
