/*
 * Tests responseSerializeRaw by serializing Response values into an in-memory writer and comparing
 * the exact bytes, and tests DetectContentType on fixed inputs. RecordingWriter keeps each write
 * both separately and joined, so a test can check the output and how it was split into writes, and
 * can make one chosen write fail. Body wraps a string as the response's reader, and Write
 * serializes once and either requires success or hands back the error text. Table tests cover
 * status lines, field order and cleaning, sniffing and the Content-Length rules; other tests cover
 * a read error before any write and a write failing partway.
 */
#include "pluginlib/plugin/protocol/http/response_writer.h"

#include <gtest/gtest.h>

#include "pluginlib/exception/exception.h"
#include "pluginlib/plugin/protocol/http/sniff.h"
#include "pluginlib/plugin/protocol/http/test_util.h"

namespace perfplugin::http {
namespace {

using protocol::Headers;
using protocol::Response;

// Records every write; fails the write numbered `failAt` (from 0).
class RecordingWriter final : public stream::Writer {
 public:
  // The default of -1 never equals a count of writes, so that writer never fails.
  explicit RecordingWriter(int failAt = -1) : failAt_(failAt) {}
  Error Write(std::string_view data) override {
    // The check comes before recording, so the failed write leaves no trace and the count stays at
    // failAt_: every later write fails as well.
    if (static_cast<int>(writes.size()) == failAt_) return NewError("pipe closed");
    writes.emplace_back(data);
    all += data;
    return nullptr;
  }
  std::vector<std::string> writes;
  std::string all;

 private:
  int failAt_;
};

std::shared_ptr<stream::Reader> Body(std::string s) {
  return std::make_shared<stream::StringReader>(std::move(s));
}

// With `err` given, the error text, or "" on success, goes there for the caller to compare;
// without it, any error fails the test.
std::string Write(const Response& r, std::string* err = nullptr) {
  RecordingWriter w;
  Error e = responseSerializeRaw(r, w);
  if (err != nullptr) *err = e ? e->Error() : "";
  else EXPECT_EQ(e, nullptr) << e->Error();
  return w.all;
}

TEST(ResponseWriterTest, MemoryAnswerExample) {
  Response r;
  r.Headers = {{"Content-Type", {"text/json"}},
               {"Quillmore-Plugin-Broker-Path", {"/performanceMemory"}},
               {"Quillmore-Plugin-Persist-Data", {"true"}}};
  r.Body = Body("{\n   \"a\": 1\n}\n");
  // "Connection: close" comes before the fields, and the body is written unchanged; no type is
  // sniffed because a Content-Type is already set.
  EXPECT_EQ(Write(r),
            "HTTP/1.1 200 OK\r\n"
            "Connection: close\r\n"
            "Content-Type: text/json\r\n"
            "Quillmore-Plugin-Broker-Path: /performanceMemory\r\n"
            "Quillmore-Plugin-Persist-Data: true\r\n"
            "\r\n"
            "{\n   \"a\": 1\n}\n");
}

TEST(ResponseWriterTest, NotFoundAndInternalErrorAnswers) {
  Response notFound;
  notFound.SetError(404, NewError("ErrInvalidPluginPath"));
  // The expected bytes show SetError filling a text/plain body with the error's text and adding
  // the error-code field.
  EXPECT_EQ(Write(notFound),
            "HTTP/1.1 404 Not Found\r\n"
            "Connection: close\r\n"
            "Content-Type: text/plain\r\n"
            "Quillmore-Plugin-Error-Code: ErrInvalidPluginPath\r\n"
            "\r\n"
            "ErrInvalidPluginPath");

  Response failed;
  auto err = exception::New("ErrPluginMsgListener", NewError("EOF"));
  failed.SetError(500, err);
  std::string out = Write(failed);
  const std::string head =
      "HTTP/1.1 500 Internal Server Error\r\n"
      "Connection: close\r\n"
      "Content-Type: text/plain\r\n"
      "Quillmore-Plugin-Error-Code: ErrPluginMsgListener\r\n"
      "\r\n"
      "ErrPluginMsgListener\n";
  // Only the head and the last four bytes are compared, because the middle of the full error
  // report is not pinned down here.
  EXPECT_EQ(out.substr(0, head.size()), head);
  EXPECT_EQ(out.substr(out.size() - 4), "EOF\n") << "the inner error closes the full report";
}

TEST(ResponseWriterTest, FieldsSortedCleanedAndFiltered) {
  Response r;
  r.Headers = {{"x-a", {"lower"}},
               {"Quillmore-Plugin-Persist-Data", {"true"}},
               {"Content-Type", {"text/json"}},
               {"X-Clean", {"a\r\nb \t", "\n\t both ends \r", " "}},
               {"X-Empty", {}},
               {"Content-Length", {"abc"}},
               {"Transfer-Encoding", {"chunked"}},
               {"Trailer", {"X-Sum"}},
               {"content-length", {"kept"}}};
  // Traced for X-Clean: "a\r\nb \t" has CR and LF turned into blanks, giving "a  b \t", then
  // trimmed to "a  b"; " " trims to an empty value that still gives a line. X-Empty, "abc" for
  // Content-Length, Transfer-Encoding and Trailer give no line. "content-length" differs by case
  // from the dropped name, so it stays, and byte order sorts it and "x-a" after every upper-case
  // name.
  EXPECT_EQ(Write(r),
            "HTTP/1.1 200 OK\r\n"
            "Connection: close\r\n"
            "Content-Type: text/json\r\n"
            "Quillmore-Plugin-Persist-Data: true\r\n"
            "X-Clean: a  b\r\n"
            "X-Clean: both ends\r\n"
            "X-Clean: \r\n"
            "content-length: kept\r\n"
            "x-a: lower\r\n"
            "\r\n");
}

// Statuses pad to three characters counting a sign (42 gives "042", -5 gives "-05"); 1000 is
// written whole, and a code with no reason phrase gets "status code <code>".
TEST(ResponseWriterTest, StatusLines) {
  struct Case {
    int status;
    std::string line;
  } cases[] = {
      {200, "HTTP/1.1 200 OK\r\n"},
      {0, "HTTP/1.1 200 OK\r\n"},
      {299, "HTTP/1.1 299 status code 299\r\n"},
      {404, "HTTP/1.1 404 Not Found\r\n"},
      {500, "HTTP/1.1 500 Internal Server Error\r\n"},
      {204, "HTTP/1.1 204 No Content\r\n"},
      {42, "HTTP/1.1 042 status code 42\r\n"},
      {1000, "HTTP/1.1 1000 status code 1000\r\n"},
      {-5, "HTTP/1.1 -05 status code -5\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    Response r;
    r.Status = c.status;
    // No fields and no body, so only the connection field and the blank line follow the status
    // line.
    EXPECT_EQ(Write(r), c.line + "Connection: close\r\n\r\n");
  }
}

TEST(ResponseWriterTest, SniffingOnlyFor200WithoutContentType) {
  struct Case {
    const char* name;
    int status;
    Headers headers;
    std::shared_ptr<stream::Reader> body;
    const char* added;  // nullptr: no Content-Type line at all
  } cases[] = {
      {"json body", 200, {}, Body("{\"a\":1}"), "text/plain; charset=utf-8"},
      {"binary body", 200, {}, Body(std::string("\x00\x01", 2)), "application/octet-stream"},
      {"html body", 200, {}, Body("  <html><body>"), "text/html; charset=utf-8"},
      {"status 0 is not sniffed", 0, {}, Body("text"), nullptr},
      {"404", 404, {}, Body("text"), nullptr},
      {"empty body", 200, {}, Body(""), nullptr},
      {"absent body", 200, {}, nullptr, nullptr},
      {"transfer coding set", 200, {{"Transfer-Encoding", {"gzip"}}}, Body("text"), nullptr},
      {"empty transfer coding", 200, {{"Transfer-Encoding", {""}}}, Body("text"),
       "text/plain; charset=utf-8"},
      {"lower-case name is another field", 200, {{"content-type", {"x"}}}, Body("text"),
       "text/plain; charset=utf-8"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Response r;
    r.Status = c.status;
    r.Headers = c.headers;
    r.Body = c.body;
    std::string out = Write(r);
    // find is case-sensitive, so a "content-type: x" field is not taken for the sniffed line.
    std::size_t at = out.find("Content-Type: ");
    if (c.added == nullptr) {
      EXPECT_EQ(at, std::string::npos) << out;
    } else {
      ASSERT_NE(at, std::string::npos) << out;
      // The comparison stops at the line's CRLF, so only the type value itself is checked.
      EXPECT_EQ(out.substr(at, out.find("\r\n", at) - at), std::string("Content-Type: ") + c.added);
    }
  }
}

TEST(ResponseWriterTest, SniffingSeesOnlyTheFirstPiece) {
  Response r;
  // The first read yields only "ab"; the binary byte comes later.
  r.Body = std::make_shared<testing::PieceReader>(std::string("ab\x01", 3), 2);
  // Only the 2-byte first piece is sniffed, so the \x01 that comes later does not make the body
  // binary.
  EXPECT_NE(Write(r).find("Content-Type: text/plain; charset=utf-8\r\n"), std::string::npos);
}

TEST(ResponseWriterTest, ContentLengthRules) {
  struct Case {
    const char* name;
    int status;
    std::string length;
    std::string body;
    std::string want;
    std::string err;
  } cases[] = {
      {"exact", 200, "5", "hello", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Type: t\r\nX: y\r\n\r\nhello", ""},
      {"body longer is cut", 200, "3", "hello",
       "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Type: t\r\nX: y\r\n\r\nhel",
       "http: ContentLength=3 with Body length 5"},
      {"body shorter", 200, "9", "hello", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\nContent-Type: t\r\nX: y\r\n\r\nhello",
       "http: ContentLength=9 with Body length 5"},
      {"padded and signed", 200, " +5 ", "hello",
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Type: t\r\nX: y\r\n\r\nhello", ""},
      {"zero, empty body", 200, "0", "", "HTTP/1.1 200 OK\r\nContent-Type: t\r\nX: y\r\nContent-Length: 0\r\n\r\n", ""},
      {"zero, empty body, 204", 204, "0", "", "HTTP/1.1 204 No Content\r\nContent-Type: t\r\nX: y\r\n\r\n", ""},
      {"zero, empty body, 304", 304, "0", "", "HTTP/1.1 304 Not Modified\r\nContent-Type: t\r\nX: y\r\n\r\n", ""},
      {"zero, empty body, 101", 101, "0", "",
       "HTTP/1.1 101 Switching Protocols\r\nContent-Type: t\r\nX: y\r\n\r\n", ""},
      {"zero, non-empty body", 500, "0", "abc",
       "HTTP/1.1 500 Internal Server Error\r\nConnection: close\r\nContent-Type: t\r\nX: y\r\n\r\nabc", ""},
      {"not a number", 200, "five", "abc",
       "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: t\r\nX: y\r\n\r\nabc", ""},
      {"negative", 200, "-3", "abc", "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: t\r\nX: y\r\n\r\nabc", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Response r;
    r.Status = c.status;
    // A Content-Type of "t" keeps sniffing out of every case, and field X shows which side of
    // "Content-Length: 0" the fields fall on.
    r.Headers = {{"Content-Length", {c.length}}, {"Content-Type", {"t"}}, {"X", {"y"}}};
    r.Body = Body(c.body);
    std::string err;
    // In "body longer is cut", only "hel" is written, yet the error gives length 5: the whole body
    // was read before writing.
    EXPECT_EQ(Write(r, &err), c.want);
    EXPECT_EQ(err, c.err);
  }
}

// Fails after yielding some bytes.
class BrokenReader final : public stream::Reader {
 public:
  // The buffer's size is ignored because only one byte is ever placed in it.
  stream::ReadResult Read(char* buf, std::size_t) override {
    if (done_) return {0, NewError("device error")};
    done_ = true;
    buf[0] = 'x';
    return {1, nullptr};
  }

 private:
  bool done_ = false;
};

TEST(ResponseWriterTest, BodyReadErrorWritesNothing) {
  Response r;
  r.Body = std::make_shared<BrokenReader>();
  RecordingWriter w;
  Error err = responseSerializeRaw(r, w);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Error(), "device error");
  // One byte was read successfully, yet nothing reaches the writer, because the body is read to
  // its end before the first write.
  EXPECT_TRUE(w.writes.empty());
}

TEST(ResponseWriterTest, WritesPiecesWithoutBuffering) {
  Response r;
  r.Status = 404;
  r.Headers = {{"A", {"1"}}};
  r.Body = Body(std::string(70000, 'b'));
  RecordingWriter w;
  ASSERT_EQ(responseSerializeRaw(r, w), nullptr);
  // The first seven writes are the head: the status line, the connection field, then a field as
  // four writes of name, ": ", value and CRLF, then the blank line.
  std::vector<std::string> head(w.writes.begin(), w.writes.begin() + 7);
  EXPECT_EQ(head, (std::vector<std::string>{"HTTP/1.1 404 Not Found\r\n", "Connection: close\r\n", "A",
                                            ": ", "1", "\r\n", "\r\n"}));
  // 70000 body bytes make two 32768-byte pieces and one of 4464, so seven head writes and three
  // body writes.
  ASSERT_EQ(w.writes.size(), 10u);
  EXPECT_EQ(w.writes[7].size(), 32768u);
  EXPECT_EQ(w.writes[8].size(), 32768u);
  EXPECT_EQ(w.writes[9].size(), 70000u - 65536u);

  // failAt 3 fails the fourth write, the ": " after the field name; the three writes before it
  // stay in `all`.
  RecordingWriter failing(3);
  Error err = responseSerializeRaw(r, failing);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Error(), "pipe closed");
  EXPECT_EQ(failing.all, "HTTP/1.1 404 Not Found\r\nConnection: close\r\nA") << "what was written stays";
}

TEST(SniffTest, Signatures) {
  struct Case {
    std::string data, type;
  } cases[] = {
      {"", "text/plain; charset=utf-8"},
      {"plain words\n", "text/plain; charset=utf-8"},
      {"\x1b[0m colour", "text/plain; charset=utf-8"},  // ESC is not a binary byte
      {std::string("a\x00", 2), "application/octet-stream"},
      {"\t\n <!DOCTYPE html>", "text/html; charset=utf-8"},
      {"<HtMl>", "text/html; charset=utf-8"},
      {"<h1 class=x>", "text/html; charset=utf-8"},
      {"<h1x>", "text/plain; charset=utf-8"},
      {"<html", "text/plain; charset=utf-8"},  // needs a terminating byte
      {"<!-- c -->", "text/html; charset=utf-8"},
      {"<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
      {"%PDF-1.7", "application/pdf"},
      {"%!PS-Adobe-3.0", "application/postscript"},
      {"\xEF\xBB\xBFtext", "text/plain; charset=utf-8"},
      {std::string("\xFE\xFF\x00h", 4), "text/plain; charset=utf-16be"},
      {std::string("\xFF\xFEh\x00", 4), "text/plain; charset=utf-16le"},
      {"\x89PNG\r\n\x1A\n....", "image/png"},
      {"GIF89a...", "image/gif"},
      {"\xFF\xD8\xFF\xE0", "image/jpeg"},
      {std::string("RIFF\x10\x00\x00\x00WEBPVP8 ", 16), "image/webp"},
      {std::string("\x1F\x8B\x08\x00", 4), "application/x-gzip"},
      {"PK\x03\x04rest", "application/zip"},
      {std::string("\x00\x00\x00\x18" "ftypmp42\x00\x00\x00\x00mp41isom", 24), "video/mp4"},
      {std::string("\x00" "asm\x01\x00\x00\x00", 8), "application/wasm"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    EXPECT_EQ(DetectContentType(c.data), c.type);
  }
  // The NUL sits at offset 512, just past the bytes examined, so the input reads as text.
  EXPECT_EQ(DetectContentType(std::string(512, 'a') + '\x00'), "text/plain; charset=utf-8")
      << "only the first 512 bytes count";
}

}  // namespace
}  // namespace perfplugin::http
