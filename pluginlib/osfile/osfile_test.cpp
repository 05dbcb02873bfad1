/*
 * Tests the osfile behavior shared by both platforms, using a fresh temporary directory for each
 * test. UTF-8 names must survive the round trip through ToPath and FromPath. An open reader must
 * not stop the file from being removed. Closed readers and missing files must give the documented
 * errors. ReadWholeFile must accept a file up to its limit and refuse one byte more.
 */
#include "pluginlib/osfile/osfile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/support.h"

namespace perfplugin::osfile {
namespace {

namespace fs = std::filesystem;

class OsfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testsupport::MakeTempDir("osfile");
    ASSERT_FALSE(dir_.empty());
  }
  // The removal goes through ToPath, so the UTF-8 directory name reaches std::filesystem in the
  // platform's form.
  void TearDown() override { fs::remove_all(ToPath(dir_)); }

  void Put(const std::string& path, const std::string& text) {
    // The write goes through ToPath too, so no code page takes part in the file name on Windows.
    std::ofstream(ToPath(path), std::ios::binary) << text;
  }
  static std::string ReadAllOf(stream::Reader& r) {
    std::string out;
    // A read error fails the test but still returns whatever was read.
    EXPECT_EQ(stream::ReadAll(r, out), nullptr);
    return out;
  }

  std::string dir_;
};

TEST_F(OsfileTest, Utf8NamesReachTheFileSystemUnchanged) {
  // The name is non-ASCII UTF-8; the test checks that the directory lists exactly these bytes
  // back.
  const std::string name = "\xC3\xBC\xE2\x82\xAC \xF0\x9F\x98\x80.json";
  Put(dir_ + "/" + name, "{}");
  Result<std::unique_ptr<stream::ReadCloser>> r = OpenForReading(dir_ + "/" + name);
  ASSERT_TRUE(r.ok()) << r.error()->Error();
  EXPECT_EQ(ReadAllOf(**r), "{}");
  std::vector<std::string> names;
  // FromPath turns each platform name back into UTF-8, so the comparison is byte for byte.
  for (const auto& e : fs::directory_iterator(ToPath(dir_))) names.push_back(FromPath(e.path().filename()));
  EXPECT_EQ(names, std::vector<std::string>{name});
}

TEST_F(OsfileTest, AnOpenReaderLeavesTheFileRemovable) {
  // Another run may remove (rotate away) a file while this one reads it.
  const std::string path = dir_ + "/cfg.json";
  Put(path, "old");
  Result<std::unique_ptr<stream::ReadCloser>> r = OpenForReading(path);
  ASSERT_TRUE(r.ok()) << r.error()->Error();
  std::error_code ec;
  // The removal must succeed while the reader is open; on Windows this depends on
  // FILE_SHARE_DELETE in OpenShared.
  fs::remove(ToPath(path), ec);
  EXPECT_FALSE(ec) << "remove while open: " << ec.message();
  EXPECT_EQ(ReadAllOf(**r), "old") << "the reader keeps the file it opened";
  EXPECT_EQ((*r)->Close(), nullptr);
  EXPECT_FALSE(fs::exists(ToPath(path)));
}

TEST_F(OsfileTest, ClosedReaderAndMissingFile) {
  const std::string path = dir_ + "/f";
  Put(path, "x");
  Result<std::unique_ptr<stream::ReadCloser>> r = OpenForReading(path);
  ASSERT_TRUE(r.ok()) << r.error()->Error();
  // The first Close succeeds. The second Close, and a Read after it, must name the path, say the
  // file is already closed, and read no bytes.
  EXPECT_EQ((*r)->Close(), nullptr);
  Error again = (*r)->Close();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->Error(), "close " + path + ": file already closed");
  char buf[4];
  stream::ReadResult after = (*r)->Read(buf, sizeof buf);
  EXPECT_EQ(after.n, 0u);
  ASSERT_NE(after.err, nullptr);
  EXPECT_EQ(after.err->Error(), "read " + path + ": file already closed");

  Result<std::unique_ptr<stream::ReadCloser>> missing = OpenForReading(dir_ + "/none");
  ASSERT_FALSE(missing.ok());
  // Only the prefix is compared because the reason text differs by platform, but some reason must
  // follow it.
  const std::string prefix = "open " + dir_ + "/none: ";
  EXPECT_TRUE(missing.error()->Error().starts_with(prefix)) << missing.error()->Error();
  EXPECT_GT(missing.error()->Error().size(), prefix.size()) << "the system's reason follows";
}

// A bounded read takes a file up to its limit whole and refuses one byte
// more, naming the file, the length reached and the limit.
TEST_F(OsfileTest, ReadWholeFileStopsOneBytePastItsLimit) {
  const std::string path = dir_ + "/cfg.json";
  const std::string over_text = "read " + path + ": file of at least ";
  // An empty file with limit 0 succeeds: the first read asks for 1 byte and meets end of file.
  // With limit 70000, the first read takes 65536 bytes and the second asks for 70000 - 65536 + 1 =
  // 4465, reaching 70001.
  const struct {
    const char* name;
    std::size_t size;
    std::size_t limit;
    const char* error;  // null: the whole file
  } cases[] = {
      {"empty, limit 0", 0, 0, nullptr},
      {"one byte, limit 0", 1, 0, "1 bytes is longer than the limit of 0 bytes"},
      {"exactly the limit", 100, 100, nullptr},
      {"one byte over", 101, 100, "101 bytes is longer than the limit of 100 bytes"},
      {"far over, across read chunks", 300'000, 70'000,
       "70001 bytes is longer than the limit of 70000 bytes"},
      {"exactly the limit, across read chunks", 200'000, 200'000, nullptr},
      {"no limit", 300'000, kNoLengthLimit, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text(c.size, 'x');
    Put(path, text);
    Result<std::string> got = ReadWholeFile(path, c.limit);
    if (c.error == nullptr) {
      ASSERT_TRUE(got.ok()) << got.error()->Error();
      EXPECT_TRUE(*got == text);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error()->Error(), over_text + c.error);
    }
  }
}

}  // namespace
}  // namespace perfplugin::osfile
