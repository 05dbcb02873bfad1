// Runs a built executable once, as the agent does: a request on standard
// input, the response read from standard output, in a working directory of
// the test's choosing. The same on both platforms (tests/support).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "pluginlib/json/json.h"
#include "pluginlib/json/value.h"
#include "tests/support/support.h"

namespace perfplugin::e2e {

using testsupport::Outcome;
using testsupport::RunOptions;

inline std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const std::filesystem::path& p, const std::string& content) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
}

inline Outcome RunPlugin(const std::string& exe, const std::string& request, const RunOptions& o) {
  return testsupport::RunProgram(exe, request, o);
}

// A fresh directory under $TEST_TMPDIR (or the system's), removed with its
// content.
class TempDir {
 public:
  TempDir() : path_(testsupport::MakeTempDir("e2e")) {}
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The response split at the end of its header section.
struct Split {
  std::string head;  // status line and header lines, without the blank line
  std::string body;
};
inline Split SplitResponse(const std::string& r) {
  std::size_t at = r.find("\r\n\r\n");
  if (at == std::string::npos) return {r, ""};
  return {r.substr(0, at), r.substr(at + 4)};
}

// Reads `body` into a record of type T and writes it again: equal bytes mean
// every member is present, in order, of the right kind and in the one text
// form.
template <typename T>
void ExpectShape(const std::string& body, T* rec) {
  ASSERT_EQ(json::FactoryJSONImpl().GetDeserializerJSON()->ReadString(rec, body), nullptr);
  Result<std::string> again = json::FactoryJSONImpl().GetSerializerJSON()->WriteByteStream(*rec);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, body);
}

// A live answer: read into its record, and every value of the answer is in
// the record. Compared as values, not as re-encoded text: a name whose bytes
// are not UTF-8 is answered with "\ufffd" escapes, which the record holds as
// the character and writes back as such.
template <typename T>
void ExpectValues(const std::string& body, T* rec) {
  json::FactoryJSONImpl f;
  ASSERT_EQ(f.GetDeserializerJSON()->ReadString(rec, body), nullptr) << body.substr(0, 2000);
  Result<std::string> again = f.GetSerializerJSON()->WriteByteStream(*rec);
  ASSERT_TRUE(again.ok());
  json::Value answered;
  json::Value read_back;
  ASSERT_EQ(f.GetDeserializerJSON()->ReadString(&answered, body), nullptr);
  ASSERT_EQ(f.GetDeserializerJSON()->ReadString(&read_back, *again), nullptr);
  EXPECT_TRUE(answered == read_back) << "answer:\n" << body.substr(0, 2000) << "\nrecord:\n"
                                     << again->substr(0, 2000);
}

}  // namespace perfplugin::e2e
