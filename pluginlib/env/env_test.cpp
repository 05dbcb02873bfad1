/*
 * Tests the Env helpers that count directory entries, open a file for reading and read environment
 * variables. Each test works inside the EnvTest fixture's fresh temporary directory, held as
 * base_. A table drives GetDirectoryFileCount: each case gives a path expression with %s slots,
 * lists of values that fill the slots, and the exact text the returned reader must yield. Every
 * reader is read to its end and then closed, and the close must report no error.
 */
#include "pluginlib/env/env.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pluginlib/env/env_test_util.h"

namespace perfplugin::env {
namespace {

namespace fs = std::filesystem;
using testing::EnvTest;
using testing::Lists;
using testing::ReadAllOf;

TEST_F(EnvTest, DirectoryFileCount) {
  MakeItems();
  // base_/odd%sname then holds one entry, the directory x, so the cases below expect the count 1
  // for it.
  fs::create_directories(base_ + "/odd%sname/x");
  struct Case {
    const char* name;
    std::string expr;
    Lists args;
    std::string want;
  };
  // Each output line is the expanded path, the values used, then the entry count. For example,
  // "/%s/items" with {"12","7"} gives two lines: 12/items holds a, b and sub, so 3, and the
  // missing 7 gives 0.
  const Case cases[] = {
      {"one list, a missing directory counts 0", base_ + "/%s/items", {{"12", "7"}},
       base_ + "/12/items 12 3\n" + base_ + "/7/items 7 0\n"},
      {"no lists: the path itself", base_ + "/12/items", {}, base_ + "/12/items 3\n"},
      {"no lists: the path is never a format text", base_ + "/odd%sname", {},
       base_ + "/odd%sname 1\n"},
      {"first list without values", base_ + "/%s/items", {{}}, ""},
      {"first list without values, further lists unused", base_ + "/%s/%s", {{}, {"x"}}, ""},
      {"values of every list in list order", base_ + "/%s/%s", {{"12", "7"}, {"items", "none"}},
       base_ + "/12/items 12 items 3\n" + base_ + "/7/none 7 none 0\n"},
      {"values beyond the first list unused", base_ + "/%s/%s", {{"12"}, {"items", "more"}},
       base_ + "/12/items 12 items 3\n"},
      {"a value is text, never a format", base_ + "/%s", {{"odd%sname"}},
       base_ + "/odd%sname odd%sname 1\n"},
      {"a file counts 0", base_ + "/12/items/%s", {{"a"}}, base_ + "/12/items/a a 0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The reader yields the whole report, so one read to the end compares all lines at once.
    Result<std::unique_ptr<stream::ReadCloser>> r = env_->GetDirectoryFileCount(c.expr, c.args);
    ASSERT_TRUE(r.ok()) << r.error()->Error();
    EXPECT_EQ(ReadAllOf(**r), c.want);
    EXPECT_EQ((*r)->Close(), nullptr);
  }
}

// The first list has 2 values but list 2 has 1, so the call fails before anything is read, and the
// message names both counts.
TEST_F(EnvTest, DirectoryFileCountRefusesAShortList) {
  Result<std::unique_ptr<stream::ReadCloser>> r =
      env_->GetDirectoryFileCount(base_ + "/%s/%s", {{"12", "7"}, {"items"}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error()->Error(), "list 2 holds 1 values, fewer than the 2 of the first list");
}

// The reader is osfile's (its closing rules are tested there).
TEST_F(EnvTest, FileReader) {
  const std::string path = base_ + "/f.txt";
  WriteFile(path, "hello\nworld");
  Result<std::unique_ptr<stream::ReadCloser>> r = env_->GetFileReader(path);
  ASSERT_TRUE(r.ok()) << r.error()->Error();
  EXPECT_EQ(ReadAllOf(**r), "hello\nworld");
  EXPECT_EQ((*r)->Close(), nullptr);
}

TEST_F(EnvTest, GetVariableReadsUtf8) {
  const std::string name = "PERFPLUGIN_ENV_TEST_VARIABLE";
  // The value mixes backslashes with non-ASCII UTF-8 bytes, and the same bytes must come back
  // unchanged.
  testsupport::SetEnv(name, "C:\\Daten\\\xC3\xBC\xE2\x82\xAC");
  EXPECT_EQ(GetVariable(name), "C:\\Daten\\\xC3\xBC\xE2\x82\xAC");
  // A variable that is set but empty must give "", which differs from the nullopt of an unset
  // variable checked below.
  testsupport::SetEnv(name, "");
  EXPECT_EQ(GetVariable(name), "") << "set but empty";
  testsupport::UnsetEnv(name);
  EXPECT_EQ(GetVariable(name), std::nullopt);
}

}  // namespace
}  // namespace perfplugin::env
