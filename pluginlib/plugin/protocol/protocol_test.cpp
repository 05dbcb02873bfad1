/*
 * Unit tests for Base64Encode and Response::SetError: the standard encoding vectors, the
 * null-error case, each mix of plain or coded error with or without a previous body, a body whose
 * read fails, and two SetError calls in a row.
 */
#include "pluginlib/plugin/protocol/protocol.h"

#include <gtest/gtest.h>

#include "pluginlib/exception/exception.h"
#include "pluginlib/fmtverbs/fmtverbs.h"
#include "pluginlib/plugin/protocol/base64.h"

namespace perfplugin::protocol {
namespace {

std::string ReadBody(const Response& r) {
  // "<absent>" lets expectations tell a null body from an empty one; a present body must read to
  // its end without error.
  if (r.Body == nullptr) return "<absent>";
  std::string out;
  EXPECT_EQ(stream::ReadAll(*r.Body, out), nullptr);
  return out;
}

// Yields its bytes, then fails instead of ending.
class FailingReader final : public stream::Reader {
 public:
  explicit FailingReader(std::string data) : data_(std::move(data)) {}
  stream::ReadResult Read(char* buf, std::size_t len) override {
    // Once its bytes are used up, every read returns the error with no bytes, so ReadAll stops on
    // a failure rather than at the end.
    if (data_.empty()) return {0, NewError("disk gone")};
    std::size_t n = std::min(len, data_.size());
    data_.copy(buf, n);
    data_.erase(0, n);
    return {n, nullptr};
  }

 private:
  std::string data_;
};

TEST(Base64Test, Rfc4648Vectors) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},
      {"foo", "Zm9v"},    {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xfb\xff\x00", 3), "+/8A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    // Starting with "x" checks that Base64Encode appends to its output rather than replacing it.
    std::string out = "x";
    Base64Encode(c.in, out);
    EXPECT_EQ(out, "x" + c.out);
  }
}

TEST(SetErrorTest, AbsentErrorSetsOnlyStatusAndCode) {
  Response r;
  r.Headers["Content-Type"] = {"text/json"};
  r.SetError(500, nullptr);
  EXPECT_EQ(r.Status, 500);
  EXPECT_EQ(r.Headers, (Headers{{"Content-Type", {"text/json"}},
                                {"Quillmore-Plugin-Error-Code", {"Quillmore-Plugin-Error-Code"}}}));
  EXPECT_EQ(r.Body, nullptr);

  Response withBody;
  auto body = std::make_shared<stream::StringReader>("keep");
  withBody.Body = body;
  withBody.SetError(404, nullptr);
  // Pointer equality: the very same reader object stays, not a copy of its text.
  EXPECT_EQ(withBody.Body, body) << "body untouched";
  EXPECT_EQ(ReadBody(withBody), "keep");
}

// The four body shapes: plain or coded error, with or without a previous body.
TEST(SetErrorTest, BodyShapes) {
  Error plain = NewError("ErrInvalidPluginPath");
  Error coded = exception::New("ErrPluginMsgListener",
                               exception::New("ErrPluginService", NewError("access denied")));
  std::string report = fmtverbs::Sprintf("%+v", coded);
  // 21 is the length of "ErrPluginMsgListener" plus its line feed, so the coded report starts with
  // the outer code on a line of its own.
  ASSERT_EQ(report.substr(0, 21), "ErrPluginMsgListener\n");
  ASSERT_NE(report.find("access denied"), std::string::npos);

  // want is the whole new body; with a previous body it ends in that body's Base64, so the two
  // bytes "ab" give "YWI=", and the failing reader still contributes the four bytes it yielded.
  struct Case {
    const char* name;
    Error err;
    std::shared_ptr<stream::Reader> body;
    std::string code, want;
  } cases[] = {
      {"plain, no body", plain, nullptr, "ErrInvalidPluginPath", "ErrInvalidPluginPath"},
      {"coded, no body", coded, nullptr, "ErrPluginMsgListener", report},
      {"plain, body", plain, std::make_shared<stream::StringReader>("{\"a\":1}\n"),
       "ErrInvalidPluginPath", "ErrInvalidPluginPath\nContent (Base64 Encoded):\neyJhIjoxfQo="},
      {"coded, body", coded, std::make_shared<stream::StringReader>("ab"), "ErrPluginMsgListener",
       report + "\nContent (Base64 Encoded):\nYWI="},
      {"present but empty body", plain, std::make_shared<stream::StringReader>(""),
       "ErrInvalidPluginPath", "ErrInvalidPluginPath\nContent (Base64 Encoded):\n"},
      {"body read fails", plain, std::make_shared<FailingReader>("abcd"), "ErrInvalidPluginPath",
       "ErrInvalidPluginPath\nContent (Base64 Encoded):\nYWJjZA=="},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Response r;
    r.Headers["Content-Type"] = {"text/json"};
    r.Headers["Quillmore-Plugin-Persist-Data"] = {"true"};
    // The two old values collapse to the single new code, while the persist header, which SetError
    // never touches, must survive.
    r.Headers["Quillmore-Plugin-Error-Code"] = {"old", "older"};
    r.Body = c.body;
    r.SetError(500, c.err);
    EXPECT_EQ(r.Status, 500);
    EXPECT_EQ(r.Headers, (Headers{{"Content-Type", {"text/plain"}},
                                  {"Quillmore-Plugin-Error-Code", {c.code}},
                                  {"Quillmore-Plugin-Persist-Data", {"true"}}}));
    EXPECT_EQ(ReadBody(r), c.want);
  }
}

TEST(SetErrorTest, SecondErrorKeepsFirstReportOnlyInBase64) {
  Response r;
  r.SetError(404, NewError("first"));
  // The second call finds the first error's body present and encodes it, so the first report is
  // left only as the Base64 of "first".
  r.SetError(500, NewError("second"));
  EXPECT_EQ(r.Status, 500);
  EXPECT_EQ(r.Headers.at("Quillmore-Plugin-Error-Code"), std::vector<std::string>{"second"});
  EXPECT_EQ(ReadBody(r), "second\nContent (Base64 Encoded):\nZmlyc3Q=");
}

}  // namespace
}  // namespace perfplugin::protocol
