#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "pluginlib/pluginUtils/standard_io.h"

namespace perfplugin::pluginUtils {
namespace {

// Makes standard handle `which` one end of a pipe (the read end when
// `reads`) and keeps the other end in other_; TearDown puts the old handle
// back.
class StandardIOPipeTest : public ::testing::Test {
 protected:
  void Redirect(DWORD which, bool reads) {
    HANDLE r, w;
    ASSERT_TRUE(CreatePipe(&r, &w, nullptr, 1 << 16));
    which_ = which;
    saved_ = GetStdHandle(which);
    mine_ = reads ? r : w;
    other_ = reads ? w : r;
    ASSERT_TRUE(SetStdHandle(which, mine_));
  }
  void Remove(DWORD which) {
    which_ = which;
    saved_ = GetStdHandle(which);
    ASSERT_TRUE(SetStdHandle(which, nullptr));
  }
  void TearDown() override {
    if (which_ != 0) SetStdHandle(which_, saved_);
    if (mine_ != nullptr) CloseHandle(mine_);
    if (other_ != nullptr) CloseHandle(other_);
  }
  DWORD which_ = 0;
  HANDLE saved_ = nullptr, mine_ = nullptr, other_ = nullptr;
};

// Bytes a text mode would change: CR LF, a lone LF, the end-of-file mark.
constexpr char kBytes[] = "HTTP/1.1 200 OK\r\n\r\n{\n\x1a\r\x00}";
const std::string kBinary(kBytes, sizeof kBytes - 1);

TEST_F(StandardIOPipeTest, ReaderReadsStandardInputUnchanged) {
  Redirect(STD_INPUT_HANDLE, true);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(other_, kBinary.data(), kBinary.size(), &n, nullptr));
  CloseHandle(other_);
  other_ = nullptr;
  std::string got;
  ASSERT_EQ(stream::ReadAll(*StandardIOReaderImpl().GetReader(), got), nullptr);
  EXPECT_EQ(got, kBinary);
}

TEST_F(StandardIOPipeTest, WriterWritesStandardOutputUnchangedWithoutBuffering) {
  Redirect(STD_OUTPUT_HANDLE, false);
  ASSERT_EQ(StandardIOWriterImpl().GetWriter()->Write(kBinary), nullptr);
  char buf[64];
  DWORD n = 0;  // no flush: the bytes are already there
  ASSERT_TRUE(ReadFile(other_, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(std::string(buf, n), kBinary);
}

TEST_F(StandardIOPipeTest, MissingStandardInputReadsAsEmpty) {
  Remove(STD_INPUT_HANDLE);
  std::string got;
  EXPECT_EQ(stream::ReadAll(*StandardIOReaderImpl().GetReader(), got), nullptr);
  EXPECT_EQ(got, "");
}

TEST_F(StandardIOPipeTest, MissingStandardOutputTakesWritesAndKeepsNothing) {
  Remove(STD_OUTPUT_HANDLE);
  EXPECT_EQ(StandardIOWriterImpl().GetWriter()->Write("HTTP/1.1 404 Not Found\r\n"), nullptr);
}

}  // namespace
}  // namespace perfplugin::pluginUtils
