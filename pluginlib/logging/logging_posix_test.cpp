/*
 * On POSIX, checks that Init creates the missing parent directories of the log path with
 * permission bits 0700, and that a logged line reaches the new file.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "pluginlib/logging/logging.h"
#include "pluginlib/logging/logging_test_util.h"

namespace perfplugin::logging {
namespace {

using testing::ReadFile;
using testing::TempDir;

TEST(LoggingInitTest, MissingParentsAreMadePrivate) {
  TempDir dir_;
  loggerFactoryImpl factory;
  const std::string path = dir_.Join("a/b/plugin.log");
  Config config{kInfo, 10, 5, path};
  Result<std::shared_ptr<Logger>> logger = factory.Init(config);
  ASSERT_TRUE(logger.ok());
  (*logger)->Log(kInfo, "x");
  EXPECT_FALSE(ReadFile(path).empty());
  for (const char* d : {"a", "a/b"}) {
    struct stat st;
    ASSERT_EQ(::stat(dir_.Join(d).c_str(), &st), 0) << d;
    // The 0777 mask keeps only the permission bits of st_mode, dropping the file-type bits.
    EXPECT_EQ(st.st_mode & 0777, 0700u) << d;
  }
}

}  // namespace
}  // namespace perfplugin::logging
