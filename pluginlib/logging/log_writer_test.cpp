/*
 * Tests logWriterImpl's size check and rotation. When the open log is over the limit,
 * TruncateOrRotate appends its content to a copy named "plugin.log.old." plus a stamp from the
 * fixed clock. It then cuts the log to zero length and removes the oldest copies beyond the number
 * to keep. The limit is counted as 1'000'000 bytes per MB. Each test gets a fresh temporary
 * directory and a plugin.log that SetUp opens; Update changes the settings without reopening the
 * file. The tests also cover a blocked copy, a blocked removal, a failed open, and the output
 * methods Set, SetCloser and Reset.
 */
#include "pluginlib/logging/log_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pluginlib/exception/exception.h"
#include "pluginlib/logging/logging.h"
#include "pluginlib/logging/logging_test_util.h"
#include "pluginlib/osfile/osfile.h"
#include "pluginlib/pluginUtils/standard_io.h"

namespace perfplugin::logging {
namespace {

using testing::FixedClock;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class LogWriterTest : public ::testing::Test {
 protected:
  // Without a current file TruncateOrRotate checks nothing, so each test starts with plugin.log
  // open as the current file.
  void SetUp() override { ASSERT_EQ(writer_.SetLogFile(log_path_), nullptr); }

  // Settings with the writer's size limit and number of copies.
  Config Settings(std::int64_t mb, std::int32_t keep) { return Config{kInfo, mb, keep, log_path_}; }

  // Makes the log file exactly `size` bytes long.
  void Fill(std::int64_t size) { std::filesystem::resize_file(log_path_, size); }

  // The stamp is the 14-digit local time of the rotation; its last two digits are the second,
  // which RotationsInOneSecondAddToOneCopy moves from 09 to 10.
  std::string Copy(const char* stamp) { return "plugin.log.old." + std::string(stamp); }

  TempDir dir_;
  // Gives every test the same time, so copy names and line headers can be written out in the
  // expectations.
  FixedClock clock_;
  // Declared after dir_ and before writer_ because members are initialised in declaration order:
  // the path needs dir_ and the writer needs the path.
  const std::string log_path_ = dir_.Join("plugin.log");
  // Limit 1 MB, five copies kept; the writer has no current file until SetUp calls SetLogFile.
  logWriterImpl writer_{Config{kInfo, 1, 5, log_path_}};
};

// With a 1 MB limit the bound is 1'000'000 bytes: a file of exactly 1'000'000 bytes is not over it
// and stays, while 1'000'001 bytes is over it and rotates.
TEST_F(LogWriterTest, FileAtTheLimitStaysOneByteOverRotates) {
  Fill(1'000'000);
  ASSERT_EQ(writer_.TruncateOrRotate(), nullptr);
  EXPECT_THAT(dir_.List(), ElementsAre("plugin.log"));

  // Appends after the zero bytes that resize_file added, making the file 1'000'001 bytes with 'z'
  // last.
  ASSERT_EQ(writer_.Get()->Write("z"), nullptr);
  ASSERT_EQ(writer_.TruncateOrRotate(), nullptr);
  EXPECT_THAT(dir_.List(), ElementsAre("plugin.log", Copy("20240305150709")));
  std::string copy = ReadFile(dir_.Join(Copy("20240305150709")));
  EXPECT_EQ(copy.size(), 1'000'001u);
  EXPECT_EQ(copy.back(), 'z');
  EXPECT_EQ(ReadFile(log_path_), "") << "cut to length 0 after the copy";
}

// Through a logger: the line that finds the file over the limit lands in the
// emptied log, after the rotation.
TEST_F(LogWriterTest, LoggerRotatesBeforeItsLine) {
  // Init's logger keeps its own limit of 1, which is not 0, so each Log call first asks the writer
  // to check the size.
  loggerFactoryImpl factory;
  Result<std::shared_ptr<Logger>> logger = factory.Init(Settings(1, 5));
  ASSERT_TRUE(logger.ok());
  Fill(1'000'001);
  (*logger)->Log(kInfo, "after");
  EXPECT_THAT(ReadFile(log_path_), HasSubstr(": INFO  after\n"));
  // No fill byte may precede the line: the rotation must run before the write, not after it.
  EXPECT_EQ(ReadFile(log_path_).find('\0'), std::string::npos);
  // The copy holds only the 1'000'001 fill bytes; the line went to the emptied log.
  EXPECT_EQ(ReadFile(dir_.Join(Copy("20240305150709"))).size(), 1'000'001u);
}

// Limit 0 makes any non-empty file rotate. Both rotations fall in the same second, so they share
// one copy name and the second appends rather than replaces.
TEST_F(LogWriterTest, RotationsInOneSecondAddToOneCopy) {
  ASSERT_EQ(writer_.Update(Settings(0, 5)), nullptr);
  ASSERT_EQ(writer_.Get()->Write("first\n"), nullptr);
  ASSERT_EQ(writer_.TruncateOrRotate(), nullptr);
  ASSERT_EQ(writer_.Get()->Write("second\n"), nullptr);
  ASSERT_EQ(writer_.TruncateOrRotate(), nullptr);
  EXPECT_EQ(ReadFile(dir_.Join(Copy("20240305150709"))), "first\nsecond\n");

  // Moving the clock one second gives a new stamp and so a second copy, while the first copy keeps
  // its content.
  clock_.local.second = 10;
  ASSERT_EQ(writer_.Get()->Write("third\n"), nullptr);
  ASSERT_EQ(writer_.TruncateOrRotate(), nullptr);
  EXPECT_EQ(ReadFile(dir_.Join(Copy("20240305150710"))), "third\n");
  EXPECT_EQ(ReadFile(dir_.Join(Copy("20240305150709"))), "first\nsecond\n");
}

// The file is over the limit when its size is greater than MB × 1'000'000. A limit of 0 needs a
// non-empty file, but a limit of -1 gives a bound of -1'000'000, so even a 0-byte file rotates.
TEST_F(LogWriterTest, LimitZeroAndNegative) {
  ASSERT_EQ(writer_.Update(Settings(0, 5)), nullptr);
  ASSERT_EQ(writer_.TruncateOrRotate(), nullptr);
  EXPECT_THAT(dir_.List(), ElementsAre("plugin.log")) << "an empty file is not over 0";

  ASSERT_EQ(writer_.Update(Settings(-1, 5)), nullptr);
  ASSERT_EQ(writer_.TruncateOrRotate(), nullptr);
  EXPECT_THAT(dir_.List(), ElementsAre("plugin.log", Copy("20240305150709")))
      << "every file is over a negative limit";

  // int64 max times 1'000'000 does not fit in 64 bits, so the 2-byte file must still count as
  // under the limit.
  ASSERT_EQ(writer_.Update(Settings(std::numeric_limits<std::int64_t>::max(), 5)), nullptr);
  ASSERT_EQ(writer_.Get()->Write("x\n"), nullptr);
  ASSERT_EQ(writer_.TruncateOrRotate(), nullptr);
  EXPECT_EQ(ReadFile(log_path_), "x\n") << "a huge limit does not wrap around";
}

// Copies are only names of the exact form base + ".old." + 14 digits. Files that differ in case,
// suffix, stamp length, stamp digits or base name are never removed.
TEST_F(LogWriterTest, Cleaning) {
  // Files that are not copies of plugin.log, whatever their names begin with.
  const std::vector<std::string> others = {
      "PLUGIN.LOG.old.20200101000000", "plugin.log.keep",  "plugin.log.old.2020",
      "plugin.log.old.2020010100000x", "plugin.log.old.202001010000001",
      "plugin.logx.old.20200101000000", "other.log.old.20200101000000",
  };
  const std::vector<std::string> older = {
      Copy("20240101000001"), Copy("20240101000002"), Copy("20240101000003"),
      Copy("20240101000004"), Copy("20240101000005"), Copy("20240101000006"),
  };
  const std::string newest = Copy("20240305150709");
  struct Case {
    const char* name;
    std::int32_t keep;
    std::vector<std::string> copies_left;
  };
  // Six older copies plus the new one make seven. Keeping 5 removes the two oldest stamps,
  // older[0] and older[1]; keeping 0 removes the new copy too; a negative count removes none.
  const Case cases[] = {
      {"seven copies, keep five", 5,
       {older[2], older[3], older[4], older[5], newest}},
      {"keep more than there are", 100, {older[0], older[1], older[2], older[3], older[4], older[5], newest}},
      {"keep none: the new copy goes too", 0, {}},
      {"negative keeps all", -1,
       {older[0], older[1], older[2], older[3], older[4], older[5], newest}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs its own directory, because the removals of one case would change what the
    // next case finds.
    TempDir dir;
    const std::string log = dir.Join("plugin.log");
    for (const auto& name : others) WriteFile(dir.Join(name), "o");
    for (const auto& name : older) WriteFile(dir.Join(name), "c");
    // Limit 0 makes the one written line enough to trigger a rotation and then the cleaning.
    logWriterImpl writer(Config{kInfo, 0, c.keep, log});
    ASSERT_EQ(writer.SetLogFile(log), nullptr);
    ASSERT_EQ(writer.Get()->Write("line\n"), nullptr);
    ASSERT_EQ(writer.TruncateOrRotate(), nullptr);

    std::vector<std::string> want = others;
    want.push_back("plugin.log");
    want.insert(want.end(), c.copies_left.begin(), c.copies_left.end());
    // Sorted to match the order in which dir.List() gives the names.
    std::sort(want.begin(), want.end());
    EXPECT_EQ(dir.List(), want);
  }
}

// Keeping 1 of four copies means three removals, oldest first. The directory cannot be removed, so
// the cleaning stops at it and the copies ending 0002 and 0003 survive. The copy and the cut still
// happen before the cleaning, and its error comes back.
TEST_F(LogWriterTest, FailedRemovalStopsCleaningAndTheLineIsStillWritten) {
  // A non-empty directory named like the oldest copy cannot be removed.
  const std::string stuck = dir_.Join(Copy("20240101000001"));
  std::filesystem::create_directory(stuck);
  WriteFile(stuck + "/inside", "x");
  WriteFile(dir_.Join(Copy("20240101000002")), "c");
  WriteFile(dir_.Join(Copy("20240101000003")), "c");

  // A checking logger over a writer whose limit 0 makes every line rotate.
  loggerFactoryImpl factory;
  Result<std::shared_ptr<Logger>> logger = factory.Init(Settings(1, 1));
  ASSERT_TRUE(logger.ok());
  // The writer's limit becomes 0, while the logger from Init keeps its own limit of 1 and so still
  // checks before each line.
  ASSERT_TRUE(factory.Update(Settings(0, 1)).ok());
  std::shared_ptr<LogWriter> writer = factory.GetWriter();

  ASSERT_EQ(writer->Get()->Write("old\n"), nullptr);
  Error err = writer->TruncateOrRotate();
  ASSERT_NE(err, nullptr);
  // Joined with the platform's separator.
  const std::string joined =
      osfile::FromPath(osfile::ToPath(dir_.path()) / Copy("20240101000001"));
  EXPECT_EQ(err->Error(), "remove " + joined + ": " + testing::ReasonRemoveNonEmptyDir());
  EXPECT_THAT(dir_.List(), ElementsAre("plugin.log", Copy("20240101000001"), Copy("20240101000002"),
                                       Copy("20240101000003"), Copy("20240305150709")));

  // After the first rotation the log is empty, and an empty file is not over 0. This write makes
  // the log non-empty, so the check in the next Log call rotates again.
  ASSERT_EQ(writer->Get()->Write("older\n"), nullptr);
  (*logger)->Log(kInfo, "still written");
  // The second rotation's cleaning fails the same way, but BeginMessage ignores the error and the
  // line is written.
  EXPECT_THAT(ReadFile(log_path_), ::testing::EndsWith(": INFO  still written\n"));
  // Both rotations happened in the same second, so "older\n" was appended to the copy that already
  // held "old\n".
  EXPECT_EQ(ReadFile(dir_.Join(Copy("20240305150709"))), "old\nolder\n");
}

// A directory sitting at the copy's path makes opening the copy fail. The log is then left uncut
// and keeps its content.
TEST_F(LogWriterTest, FailedCopyLeavesTheLogUncut) {
  std::filesystem::create_directory(dir_.Join(Copy("20240305150709")));
  ASSERT_EQ(writer_.Update(Settings(0, 5)), nullptr);
  ASSERT_EQ(writer_.Get()->Write("kept\n"), nullptr);
  Error err = writer_.TruncateOrRotate();
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Error(),
            "open " + dir_.Join(Copy("20240305150709")) + ": " + testing::ReasonOpenDirectory());
  EXPECT_EQ(ReadFile(log_path_), "kept\n");
}

// A log name with no directory part means the copies are looked for, and cleaned, in the working
// directory.
TEST_F(LogWriterTest, BareFileNameCleansTheWorkingDirectory) {
  const std::filesystem::path cwd = std::filesystem::current_path();
  // The steps are chained through err and checked only after the working directory is restored. A
  // failing ASSERT returns early and would otherwise leave the process in dir_.
  std::filesystem::current_path(dir_.path());
  WriteFile("bare.log.old.20240101000001", "c");
  logWriterImpl writer(Config{kInfo, 0, 1, "bare.log"});
  Error err = writer.SetLogFile("bare.log");
  if (!err) err = writer.Get()->Write("x\n");
  if (!err) err = writer.TruncateOrRotate();
  std::filesystem::current_path(cwd);
  ASSERT_EQ(err, nullptr);
  // Keeping 1 removes the older bare copy and keeps the new one; the fixture's plugin.log is
  // untouched.
  EXPECT_THAT(dir_.List(), ElementsAre("bare.log", "bare.log.old.20240305150709", "plugin.log"));
}

// The old file is closed, so writing through a pointer taken before the switch fails with an error
// naming the old path.
TEST_F(LogWriterTest, SetLogFileReplacesAndClosesTheFormerFile) {
  const std::string second = dir_.Join("second.log");
  std::shared_ptr<stream::Writer> first = writer_.Get();
  ASSERT_EQ(writer_.SetLogFile(second), nullptr);
  Error err = first->Write("x");
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Error(), "write " + log_path_ + ": file already closed");
  ASSERT_EQ(writer_.Get()->Write("y"), nullptr);
  EXPECT_EQ(ReadFile(second), "y");
}

// Opening a directory fails with the plain message "LoggingFileNotOpened". The output stays the
// one from SetUp, but the current file is dropped.
TEST_F(LogWriterTest, FailedOpenKeepsOutputButDropsCurrentFile) {
  std::shared_ptr<stream::Writer> out = writer_.Get();
  Error err = writer_.SetLogFile(dir_.path());
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Error(), "LoggingFileNotOpened");
  EXPECT_EQ(writer_.Get(), out);
  // Over the limit, but without a current file nothing is checked.
  Fill(2'000'000);
  // Even at 2'000'000 bytes, over the 1 MB limit, nothing rotates because there is no current file
  // to check.
  EXPECT_EQ(writer_.TruncateOrRotate(), nullptr);
  EXPECT_THAT(dir_.List(), ElementsAre("plugin.log"));
}

TEST_F(LogWriterTest, SetSetCloserResetChangeOnlyTheOutput) {
  auto sw = std::make_shared<stream::StringWriter>();
  // Set changes only the output and clears the current file, so the oversized plugin.log is never
  // checked.
  writer_.Set(sw);
  EXPECT_EQ(writer_.Get(), sw);
  Fill(2'000'000);
  EXPECT_EQ(writer_.TruncateOrRotate(), nullptr) << "no current file";
  EXPECT_THAT(dir_.List(), ElementsAre("plugin.log"));

  // Counts Close calls so the test can see exactly when SetCloser's closer is used.
  struct CountingCloser : stream::Closer {
    int closed = 0;
    Error Close() override {
      ++closed;
      return nullptr;
    }
  };
  auto closer = std::make_shared<CountingCloser>();
  writer_.SetCloser(sw, closer);
  EXPECT_EQ(closer->closed, 0);
  ASSERT_EQ(writer_.SetLogFile(dir_.Join("next.log")), nullptr);
  // Opening another file closes the former closer exactly once.
  EXPECT_EQ(closer->closed, 1) << "a newly opened file closes the former closer";

  writer_.Reset();
  // Reset returns the output to the standard IO writer.
  EXPECT_EQ(writer_.Get(), pluginUtils::StandardIOWriterImpl().GetWriter());
}

// Update takes every field of the new settings but keeps the open output and creates no file at
// the new LogFileName.
TEST_F(LogWriterTest, UpdateKeepsTheOpenFile) {
  Config other = Settings(3, 2);
  other.LogFileName = dir_.Join("elsewhere.log");
  std::shared_ptr<stream::Writer> out = writer_.Get();
  ASSERT_EQ(writer_.Update(other), nullptr);
  EXPECT_EQ(writer_.config(), other);
  EXPECT_EQ(writer_.Get(), out);
  EXPECT_FALSE(std::filesystem::exists(other.LogFileName));
}

}  // namespace
}  // namespace perfplugin::logging
