/*
 * Tests the loggers and the factory: the level gate, how each writing operation composes its text,
 * the line header and its call site, line feeds, the factory before Init, after a second Init,
 * after Update and after a failed Init, and how each logger's copied size limit decides whether it
 * rotates. The fixed clock makes headers exact, and Texts strips the header from every line.
 */
#include "pluginlib/logging/logging.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "pluginlib/exception/exception.h"
#include "pluginlib/logging/logging_test_util.h"

namespace perfplugin::logging {
namespace {

using testing::FixedClock;
using testing::ReadFile;
using testing::TempDir;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Header of every line written by this file at the fixed clock's time.
const char kHeader[] = R"(2024/03/05 14:07:09 logging_test\.cpp:\d+: )";

class LoggingTest : public ::testing::Test {
 protected:
  Config Settings(LogLevel level, std::int64_t mb = 10, std::int32_t keep = 5) {
    return Config{level, mb, keep, log_path_};
  }

  // Initialises the factory; the test fails when that fails.
  std::shared_ptr<Logger> InitOrFail(const Config& config) {
    Result<std::shared_ptr<Logger>> logger = factory_.Init(config);
    EXPECT_TRUE(logger.ok()) << logger.error()->Error();
    // A failed Init still gets a logger back, one that writes nothing, so the test reports the
    // failure instead of dereferencing an empty result.
    return logger.ok() ? *logger : std::make_shared<dummyLogger>();
  }

  // The log's lines with their headers checked and removed.
  std::vector<std::string> Texts() {
    std::vector<std::string> texts;
    std::string content = ReadFile(log_path_);
    std::regex header(std::string("^") + kHeader);
    std::size_t at = 0;
    while (at < content.size()) {
      std::size_t end = content.find('\n', at);
      if (end == std::string::npos) end = content.size();
      std::string line = content.substr(at, end - at);
      std::smatch m;
      EXPECT_TRUE(std::regex_search(line, m, header)) << line;
      // A line with no header, such as the tail of a multi-line text, is kept whole after its
      // failed check.
      texts.push_back(m.empty() ? line : m.suffix().str());
      // Steps past the line feed; when the file ends without one, this passes content.size() and
      // the loop ends.
      at = end + 1;
    }
    return texts;
  }

  TempDir dir_;
  FixedClock clock_;
  loggerFactoryImpl factory_;
  const std::string log_path_ = dir_.Join("plugin.log");
};

TEST_F(LoggingTest, LevelGate) {
  struct Case {
    const char* name;
    LogLevel allowed;
    LogLevel level;
    bool written;
  };
  // kWarn + 1 is more verbose and is stopped. An allowed level of 0 stops even FATAL, and the
  // unnamed level 25 is gated by number like any other.
  const Case cases[] = {
      {"at the allowed level", kWarn, kWarn, true},
      {"one step more verbose", kWarn, kWarn + 1, false},
      {"less verbose", kWarn, kFatal, true},
      {"level 0 stops FATAL", 0, kFatal, false},
      {"level 0 stops DEBUG", 0, kDebug, false},
      {"unnamed levels gate alike", 25, 25, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    loggerFactoryImpl factory;
    Result<std::shared_ptr<Logger>> logger = factory.Init(Settings(c.allowed));
    ASSERT_TRUE(logger.ok());
    EXPECT_EQ((*logger)->IsLogLevel(c.level), c.written);
    // Every case appends to the same path, so only whether the file grew is compared.
    std::string before = ReadFile(log_path_);
    (*logger)->Log(c.level, "x");
    EXPECT_EQ(ReadFile(log_path_).size() > before.size(), c.written);
  }
}

TEST_F(LoggingTest, ComposesTexts) {
  auto logger = InitOrFail(Settings(kInfo));
  auto err = NewError("disk gone");
  struct Case {
    const char* name;
    std::function<void(Logger&)> log;
    const char* text;
  };
  // Log joins the name and text with no space, while Logf puts a space after the name, which
  // already ends in spaces. In "a",1,"b",2,3,"c" only 2 and 3 are neither a text, so only they get
  // a space between them. Level 25 has an empty name, so Logf's text starts with a space.
  const Case cases[] = {
      {"Log text follows the name directly",
       [](Logger& l) { l.Log(kWarn, "WMI returns no data for the Memory"); },
       "WARN  WMI returns no data for the Memory"},
      {"Logf puts one space after the name",
       [](Logger& l) { l.Logf(kError, "Response failure: Status %d", 500); },
       "ERROR  Response failure: Status 500"},
      {"two numbers are spaced", [](Logger& l) { l.Log(kInfo, 1, 2.5); }, "INFO  1 2.5"},
      {"texts and numbers are not", [](Logger& l) { l.Log(kInfo, "a", 1, "b", 2, 3, "c"); },
       "INFO  a1b2 3c"},
      {"an error value prints its text", [&](Logger& l) { l.Log(kInfo, "failed: ", err); },
       "INFO  failed: disk gone"},
      {"unnamed level", [](Logger& l) { l.Log(25, 7, 8); }, "7 8"},
      {"unnamed level with Logf", [](Logger& l) { l.Logf(25, "n=%d", 7); }, " n=7"},
      {"verb without value", [](Logger& l) { l.Logf(kFatal, "%s and %d", "one"); },
       "FATAL  one and %!d(MISSING)"},
      {"correlation", [](Logger& l) { l.LogWithCorrelation(kInfo, "c-7", "x", 1, 2); },
       "c-7 INFO  x1 2"},
      {"correlation formatted",
       [](Logger& l) { l.LogWithCorrelationf(kInfo, "c-7", "n=%d", 3); }, "c-7 INFO  n=3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Writes append to the open file, so compare only the newest line.
    std::size_t before = Texts().size();
    c.log(*logger);
    std::vector<std::string> texts = Texts();
    ASSERT_EQ(texts.size(), before + 1);
    EXPECT_EQ(texts.back(), c.text);
  }
}

TEST_F(LoggingTest, LineHeaderNamesTheCallSite) {
  auto logger = InitOrFail(Settings(kInfo));
  // The call is on the next line, and CallLevel's default argument records that line.
  const int line = __LINE__ + 1;
  logger->Logf(kInfo, "hello %d", 1);
  EXPECT_EQ(ReadFile(log_path_),
            "2024/03/05 14:07:09 logging_test.cpp:" + std::to_string(line) + ": INFO   hello 1\n");
}

TEST_F(LoggingTest, UnknownCallSiteIsQuestionMarks) {
  auto logger = InitOrFail(Settings(kInfo));
  logger->Log(CallLevel(kInfo, std::source_location()), "x");
  EXPECT_EQ(ReadFile(log_path_), "2024/03/05 14:07:09 ???:0: INFO  x\n");
}

TEST_F(LoggingTest, LineFeeds) {
  auto logger = InitOrFail(Settings(kInfo));
  logger->Log(kInfo, "ends with a line feed\n");
  logger->Log(kInfo, "first\nsecond");
  // Level 25 has an empty name and there are no values, so the line is the header plus a line
  // feed.
  logger->Log(25);
  std::regex expected(std::string("^") + kHeader + "INFO  ends with a line feed\n" + kHeader +
                      "INFO  first\nsecond\n" + kHeader + "\n$");
  std::string content = ReadFile(log_path_);
  EXPECT_TRUE(std::regex_match(content, expected)) << content;
}

TEST_F(LoggingTest, CodedErrorReportRunsOverSeveralLines) {
  auto logger = InitOrFail(Settings(kInfo));
  // %+v of an exception with an inner error runs over several lines; only the first line gets a
  // header, and one final line feed closes the text.
  logger->Logf(kError, "Error retrieving perf data %+v",
               exception::New("ErrPluginService", NewError("inner")));
  std::string content = ReadFile(log_path_);
  std::regex first(std::string("^") + kHeader + "ERROR  Error retrieving perf data ErrPluginService\n");
  EXPECT_TRUE(std::regex_search(content, first)) << content;
  EXPECT_THAT(content, HasSubstr("inner\n"));
  EXPECT_EQ(content.back(), '\n');
  EXPECT_EQ(content.find("\n\n"), std::string::npos) << "no second line feed: " << content;
  EXPECT_EQ(content.find("2024/03/05", 1), std::string::npos) << "one header only";
}

TEST_F(LoggingTest, DummyLoggerBeforeInit) {
  std::shared_ptr<Logger> logger = factory_.Get();
  ASSERT_NE(std::dynamic_pointer_cast<dummyLogger>(logger), nullptr);
  // The dummy answers true even for 0 and 1000, yet it writes nothing.
  for (LogLevel level : {0, kFatal, kDebug, 1000}) EXPECT_TRUE(logger->IsLogLevel(level)) << level;
  logger->Log(kFatal, "x");
  logger->Logf(kFatal, "%d", 1);
  EXPECT_THAT(dir_.List(), IsEmpty());
  EXPECT_FALSE(factory_.IsInitialized());
  EXPECT_EQ(factory_.GetWriter(), nullptr);
  EXPECT_EQ(factory_.GetConfig(), Config{});
}

TEST_F(LoggingTest, SecondInitFailsAndFirstFileStays) {
  auto first = InitOrFail(Settings(kInfo));
  Config other = Settings(kDebug, 1, 1);
  other.LogFileName = dir_.Join("other.log");
  Result<std::shared_ptr<Logger>> second = factory_.Init(other);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error()->Error(), "LoggerAlreadyInitialized");
  // The rejection is a plain error, not an exception carrying a code.
  EXPECT_EQ(exception::AsException(second.error()), nullptr) << "a plain error";
  EXPECT_EQ(factory_.GetConfig(), Settings(kInfo));
  factory_.Get()->Log(kInfo, "still here");
  EXPECT_EQ(Texts(), std::vector<std::string>{"INFO  still here"});
  // A second Init never opens its file.
  EXPECT_FALSE(std::filesystem::exists(other.LogFileName));
}

TEST_F(LoggingTest, UpdateBeforeInitFails) {
  Result<std::shared_ptr<Logger>> logger = factory_.Update(Settings(kInfo));
  ASSERT_FALSE(logger.ok());
  EXPECT_EQ(logger.error()->Error(), "LoggerNotInitialized");
  EXPECT_FALSE(factory_.IsInitialized());
  EXPECT_EQ(factory_.GetConfig(), Config{});
}

TEST_F(LoggingTest, LoggersKeepTheSettingsOfTheirMaking) {
  auto startup = InitOrFail(Settings(kInfo, 10, 5));
  // Level 0 stops every named level for loggers made after the Update; the startup logger keeps
  // kInfo.
  Config configured = Settings(0, 7, 3);
  configured.LogFileName = dir_.Join("configured.log");
  Result<std::shared_ptr<Logger>> updated = factory_.Update(configured);
  ASSERT_TRUE(updated.ok());
  EXPECT_EQ(factory_.GetConfig(), configured);
  auto* writer = dynamic_cast<logWriterImpl*>(factory_.GetWriter().get());
  ASSERT_NE(writer, nullptr);
  EXPECT_EQ(writer->config(), configured);

  startup->Logf(kError, "Error retrieving perf data %v", 1);
  (*updated)->Logf(kError, "switched off");
  EXPECT_EQ(Texts(), std::vector<std::string>{"ERROR  Error retrieving perf data 1"});
  EXPECT_FALSE((*updated)->IsLogLevel(kFatal));
  // Update keeps the file that Init opened, so the new name is never created.
  EXPECT_FALSE(std::filesystem::exists(configured.LogFileName))
      << "lines stay in the file Init opened";
}

// With a writer limit of 0 every non-empty file is over it: whether a line
// rotates then depends on the limit of the logger that writes it.
TEST_F(LoggingTest, OwnLimitDecidesWhetherALoggerChecks) {
  auto startup = InitOrFail(Settings(kInfo, 10, 5));
  // The writer's limit becomes 0, but the logger given here also has limit 0 and so never checks.
  Result<std::shared_ptr<Logger>> unchecked = factory_.Update(Settings(kInfo, 0, 5));
  ASSERT_TRUE(unchecked.ok());

  (*unchecked)->Log(kInfo, "a");
  (*unchecked)->Log(kInfo, "b");
  EXPECT_EQ(Texts(), (std::vector<std::string>{"INFO  a", "INFO  b"}));
  EXPECT_EQ(dir_.List(), std::vector<std::string>{"plugin.log"});

  // The startup logger's limit of 10 makes it check, and against the writer's limit of 0 the file
  // rotates; "c" lands in the emptied log.
  startup->Log(kInfo, "c");
  EXPECT_EQ(Texts(), std::vector<std::string>{"INFO  c"});
  const std::string copy = "plugin.log.old.20240305150709";
  EXPECT_EQ(dir_.List(), (std::vector<std::string>{"plugin.log", copy}));
  EXPECT_THAT(ReadFile(dir_.Join(copy)), HasSubstr("INFO  a\n"));
  EXPECT_THAT(ReadFile(dir_.Join(copy)), HasSubstr("INFO  b\n"));
}

// Each case gives the error code and, when there is one, the text of the inner error. The
// path-through-a-file case takes both from a helper.
TEST(LoggingInitTest, Failures) {
  TempDir dir;
  testing::WriteFile(dir.Join("afile"), "x");
  std::filesystem::create_directory(dir.Join("adir"));
  struct Case {
    const char* name;
    std::string path;
    std::string code;
    std::string inner;  // empty: none
  };
  const Case cases[] = {
      {"parent is a file", dir.Join("afile/plugin.log"), "LoggingFileParentPathNotDir", ""},
      {"path through a file", dir.Join("afile/sub/plugin.log"),
       testing::PathThroughAFile(dir).code, testing::PathThroughAFile(dir).inner},
      {"file cannot be opened", dir.Join("adir"), "LoggingFileNotOpened",
       "open " + dir.Join("adir") + ": " + testing::ReasonOpenDirectory()},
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
    // Init set the new writer before opening failed, so the writer stays with no output.
    ASSERT_NE(factory.GetWriter(), nullptr) << "the new writer stays in place";
    EXPECT_EQ(factory.GetWriter()->Get(), nullptr) << "with no output";
    EXPECT_NE(std::dynamic_pointer_cast<dummyLogger>(factory.Get()), nullptr);
  }
}

TEST(LogFactoryTest, ProcessWideFactoryIsOne) {
  EXPECT_EQ(&logF(), &logF());
  EXPECT_NE(dynamic_cast<loggerFactoryImpl*>(&logF()), nullptr);
}

TEST(LevelNameTest, Table) {
  EXPECT_EQ(LevelName(kFatal), "FATAL ");
  EXPECT_EQ(LevelName(kError), "ERROR ");
  EXPECT_EQ(LevelName(kWarn), "WARN  ");
  EXPECT_EQ(LevelName(kInfo), "INFO  ");
  EXPECT_EQ(LevelName(kDebug), "DEBUG ");
  // 0 and 45 are not in the table, so they have no name.
  EXPECT_EQ(LevelName(0), "");
  EXPECT_EQ(LevelName(45), "");
}

}  // namespace
}  // namespace perfplugin::logging
