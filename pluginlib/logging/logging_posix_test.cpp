#include <sys/stat.h>

#include <gtest/gtest.h>

#include "pluginlib/exception/exception.h"
#include "pluginlib/logging/logging.h"
#include "pluginlib/logging/logging_test_util.h"

namespace perfplugin::logging {
namespace {

using testing::ReadFile;
using testing::TempDir;

TEST(LoggingInitTest, Failures) {
  TempDir dir;
  testing::WriteFile(dir.Join("afile"), "x");
  std::filesystem::create_directory(dir.Join("adir"));
  struct Case {
    const char* name;
    std::string path;
    const char* code;
    std::string inner;  // empty: none
  };
  const Case cases[] = {
      {"parent is a file", dir.Join("afile/plugin.log"), "LoggingFileParentPathNotDir", ""},
      {"parent cannot be examined", dir.Join("afile/sub/plugin.log"),
       "LoggingFileParentPathNotDir", "stat " + dir.Join("afile/sub") + ": Not a directory"},
      {"file cannot be opened", dir.Join("adir"), "LoggingFileNotOpened",
       "open " + dir.Join("adir") + ": Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    loggerFactoryImpl factory;
    Config config{kInfo, 10, 5, c.path};
    Result<std::shared_ptr<Logger>> logger = factory.Init(config);
    ASSERT_FALSE(logger.ok());
    exception::ExceptionPtr ex = exception::AsException(logger.error());
    ASSERT_NE(ex, nullptr);
    EXPECT_EQ(ex->GetErrorCode(), c.code);
    if (c.inner.empty()) {
      EXPECT_EQ(ex->GetInnerError(), nullptr);
    } else {
      ASSERT_NE(ex->GetInnerError(), nullptr);
      EXPECT_EQ(ex->GetInnerError()->Error(), c.inner);
    }
    EXPECT_FALSE(factory.IsInitialized());
    EXPECT_EQ(factory.GetConfig(), Config{});
    ASSERT_NE(factory.GetWriter(), nullptr) << "the new writer stays in place";
    EXPECT_EQ(factory.GetWriter()->Get(), nullptr) << "with no output";
    EXPECT_NE(std::dynamic_pointer_cast<dummyLogger>(factory.Get()), nullptr);
  }
}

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
    EXPECT_EQ(st.st_mode & 0777, 0700u) << d;
  }
}

}  // namespace
}  // namespace perfplugin::logging
