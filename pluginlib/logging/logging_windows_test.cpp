/*
 * Checks on Windows that a failing factory Init reports the expected error code and inner error.
 * After the failure the factory must be uninitialized, hold an empty config, keep a writer that
 * has no output, and hand out a dummy logger.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include "pluginlib/exception/exception.h"
#include "pluginlib/logging/logging.h"
#include "pluginlib/logging/logging_test_util.h"
#include "pluginlib/stream/handle_stream.h"

namespace perfplugin::logging {
namespace {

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
  // The first case expects no inner error; the second reaches the open, which fails with
  // ERROR_PATH_NOT_FOUND; opening the directory itself fails with ERROR_ACCESS_DENIED.
  const Case cases[] = {
      {"parent is a file", dir.Join("afile/plugin.log"), "LoggingFileParentPathNotDir", ""},
      // Windows finds no path through a file: the parent counts as missing,
      // and the open reports it.
      {"path through a file", dir.Join("afile/sub/plugin.log"), "LoggingFileNotOpened",
       stream::SystemError("open " + dir.Join("afile/sub/plugin.log"), ERROR_PATH_NOT_FOUND)
           ->Error()},
      {"file cannot be opened", dir.Join("adir"), "LoggingFileNotOpened",
       stream::SystemError("open " + dir.Join("adir"), ERROR_ACCESS_DENIED)->Error()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh factory, so state left by one failed Init cannot carry into the next.
    loggerFactoryImpl factory;
    Config config{kInfo, 10, 5, c.path};
    Result<std::shared_ptr<Logger>> logger = factory.Init(config);
    ASSERT_FALSE(logger.ok());
    exception::ExceptionPtr ex = exception::AsException(logger.error());
    ASSERT_NE(ex, nullptr);
    EXPECT_EQ(ex->GetErrorCode(), c.code);
    // An empty expected text means there must be no inner error at all, not an inner error whose
    // text is empty.
    if (c.inner.empty()) {
      EXPECT_EQ(ex->GetInnerError(), nullptr);
    } else {
      ASSERT_NE(ex->GetInnerError(), nullptr);
      EXPECT_EQ(ex->GetInnerError()->Error(), c.inner);
    }
    // All of these checks together show that a failed Init leaves the factory in its default
    // state, except for the new writer it installed.
    EXPECT_FALSE(factory.IsInitialized());
    EXPECT_EQ(factory.GetConfig(), Config{});
    ASSERT_NE(factory.GetWriter(), nullptr) << "the new writer stays in place";
    EXPECT_EQ(factory.GetWriter()->Get(), nullptr) << "with no output";
    EXPECT_NE(std::dynamic_pointer_cast<dummyLogger>(factory.Get()), nullptr);
  }
}

}  // namespace
}  // namespace perfplugin::logging
