#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>

#include "pluginlib/osfile/osfile.h"
#include "tests/support/support.h"

namespace perfplugin::osfile {
namespace {

// A configuration path that names a FIFO nobody writes must not stall the
// run: the agent waits for one answer. Each opener is given a few seconds;
// when it is still waiting, the test opens the writing end itself so the
// stuck opener returns and the test ends.
TEST(OsfilePosixTest, AFifoWithoutWriterIsReadAsEmptyWithoutWaiting) {
  const std::string dir = testsupport::MakeTempDir("osfile_fifo");
  ASSERT_FALSE(dir.empty());
  const std::string fifo = dir + "/cfg.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  const struct {
    const char* name;
    std::function<Result<std::string>()> read;
  } cases[] = {
      {"ReadWholeFile", [&] { return ReadWholeFile(fifo); }},
      {"OpenForReading",
       [&]() -> Result<std::string> {
         Result<std::unique_ptr<stream::ReadCloser>> r = OpenForReading(fifo);
         if (!r.ok()) return r.error();
         std::string text;
         if (Error err = stream::ReadAll(**r, text)) return err;
         return text;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::future<Result<std::string>> read = std::async(std::launch::async, c.read);
    if (read.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      ADD_FAILURE() << "still waiting for a writer after 5 s";
      int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (w >= 0) ::close(w);
    }
    Result<std::string> got = read.get();
    ASSERT_TRUE(got.ok()) << got.error()->Error();
    EXPECT_EQ(*got, "");
  }
  std::filesystem::remove_all(ToPath(dir));
}

// A device without end is read no further than the limit.
TEST(OsfilePosixTest, AnEndlessFileEndsAtTheLimit) {
  Result<std::string> got = ReadWholeFile("/dev/zero", 1 << 20);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error()->Error(),
            "read /dev/zero: file of at least 1048577 bytes is longer than the limit of 1048576 bytes");
}

}  // namespace
}  // namespace perfplugin::osfile
