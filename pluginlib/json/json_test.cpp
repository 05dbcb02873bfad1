/*
 * Checks the stream-level Deserialize and Serialize, WriteByteStream and the temporary-name
 * matcher without touching files. ScriptedReader gives Deserialize a fixed text and then an error
 * or end of stream, so each case shows whether a failure coming after the text counts against a
 * value that is already complete. RecordingWriter keeps every call to Write, so a test can see
 * that Serialize hands over the whole encoded text in one write, and nothing when encoding fails.
 */
#include "pluginlib/json/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "pluginlib/json/file_replace.h"
#include "pluginlib/json/json_test_util.h"

namespace perfplugin::json {
namespace {

using testing::Coded;
using testing::Describe;

// Yields `data`, then fails with "disk gone" (or ends, when `fail` is false).
class ScriptedReader : public stream::Reader {
 public:
  ScriptedReader(std::string data, bool fail) : data_(std::move(data)), fail_(fail) {}
  // Copies at most `len` bytes per call and drops them from data_; once data_ is empty, every
  // later call returns zero bytes with the same failure or end of stream.
  stream::ReadResult Read(char* buf, std::size_t len) override {
    if (data_.empty()) return {0, fail_ ? Err() : stream::ErrEOF()};
    std::size_t n = std::min(len, data_.size());
    std::copy_n(data_.data(), n, buf);
    data_.erase(0, n);
    return {n, nullptr};
  }
  // A function-local static, so every failing read returns the very same Error object.
  static const Error& Err() {
    static const Error err = NewError("disk gone");
    return err;
  }

 private:
  std::string data_;
  bool fail_;
};

// Blanks before the failure are no value, so the stream is invalid and no inner error is kept.
// "12" could still go on, so the read error surfaces. "12 " has ended its number, so the failure
// after it is not reported.
TEST(DeserializeTest, ReadFailures) {
  struct Case {
    const char* name;
    std::string data;
    std::string code;
    std::string inner;
  } cases[] = {
      {"failure before anything", "", kJSONInvalidStream, ""},
      {"failure after blanks", "  \n", kJSONInvalidStream, ""},
      {"failure inside the value", "{\"a\":", kJSONFailedToDeserialize, "disk gone"},
      {"failure after a number that might go on", "12", kJSONFailedToDeserialize, "disk gone"},
      {"failure after a complete value", "{\"a\":1}", "<nil>", ""},
      {"failure after a number that ended", "12 ", "<nil>", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedReader r(c.data, true);
    Value t;
    Coded got = Describe(Deserialize(&t, r));
    EXPECT_EQ(got.code, c.code);
    EXPECT_EQ(got.inner, c.inner);
  }
  ScriptedReader r("{\"a\":1}", false);
  EXPECT_EQ(Describe(Deserialize(nullptr, r)).code, kJSONNotAPointerOrNil);
  Object t;  // the refused call above did not read the stream
  ASSERT_EQ(Deserialize(&t, r), nullptr);
  EXPECT_EQ(t, (Object{{"a", 1.0}}));
}

// Records every write; fails when told to.
class RecordingWriter : public stream::Writer {
 public:
  explicit RecordingWriter(bool fail) : fail_(fail) {}
  Error Write(std::string_view data) override {
    writes.emplace_back(data);
    return fail_ ? NewError("pipe closed") : nullptr;
  }
  std::vector<std::string> writes;

 private:
  bool fail_;
};

TEST(SerializeTest, WritesTheWholeTextOnceOrNothing) {
  RecordingWriter ok(false);
  // The map orders its keys, so "a" comes first whatever the order given; the single recorded
  // write holds the whole indented text and its final line feed.
  ASSERT_EQ(Serialize(ok, std::map<std::string, int>{{"b", 1}, {"a", 2}}), nullptr);
  EXPECT_EQ(ok.writes, (std::vector<std::string>{"{\n   \"a\": 2,\n   \"b\": 1\n}\n"}));

  RecordingWriter unused(false);
  Coded nan = Describe(Serialize(unused, std::vector<double>{1, std::nan("")}));
  EXPECT_EQ(nan.code, kErrJSONFailedToSerialize);
  EXPECT_EQ(nan.inner, "json: unsupported value: NaN");
  // NaN is refused while encoding, so Write is never reached.
  EXPECT_TRUE(unused.writes.empty());

  RecordingWriter failing(true);
  Coded failed = Describe(Serialize(failing, 1));
  EXPECT_EQ(failed.code, kErrJSONFailedToSerialize);
  // The writer's own error becomes the inner error under the serialize code.
  EXPECT_EQ(failed.inner, "pipe closed");
}

TEST(SerializerTest, WriteByteStream) {
  auto writer = FactoryJSONImpl().GetSerializerJSON();
  Result<std::string> bytes = writer->WriteByteStream(Object{{"maxProcess", 10}});
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(*bytes, "{\n   \"maxProcess\": 10\n}\n");
  Result<std::string> null = writer->WriteByteStream(nullptr);
  ASSERT_TRUE(null.ok());
  EXPECT_EQ(*null, "null\n");
  Result<std::string> inf = writer->WriteByteStream(-HUGE_VAL);
  ASSERT_FALSE(inf.ok());
  EXPECT_EQ(Describe(inf.error()).code, kErrJSONFailedToSerialize);
  EXPECT_EQ(Describe(inf.error()).inner, "json: unsupported value: -Inf");
}

// A match is a dot, the exact file name, ".tmp." and then exactly three unsigned decimal numbers;
// any other count, an empty part, a sign, a suffix or a case change fails.
TEST(TemporaryNameTest, OnlyTheWritersOwnPattern) {
  const struct {
    const char* name;
    bool temporary;
  } cases[] = {
      {".c.json.tmp.12.345.0", true},
      {".c.json.tmp.1.2.100", true},
      {"c.json", false},
      {"c.json.lock", false},
      {".c.json.tmp.", false},
      {".c.json.tmp.12.345", false},       // two numbers
      {".c.json.tmp.12.345.0.1", false},   // four
      {".c.json.tmp.12.345.", false},
      {".c.json.tmp.12..0", false},
      {".c.json.tmp.12.34x.0", false},
      {".c.json.tmp.-1.2.3", false},
      {".c.json.tmp.12.345.0~", false},    // an editor's copy
      {"..c.json.tmp.1.2.3", false},
      {".d.json.tmp.1.2.3", false},        // another file's
      {".c.jsonx.tmp.1.2.3", false},
      {".C.json.tmp.1.2.3", false},
      {".c.json.TMP.1.2.3", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(internal::IsTemporaryOf(c.name, "c.json"), c.temporary);
  }
}

}  // namespace
}  // namespace perfplugin::json
