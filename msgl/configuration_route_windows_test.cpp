// The configuration route's lock on Windows: LockFileEx on the same lock
// file as on Linux.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "msgl/configuration_route_test_util.h"
#include "pluginlib/exception/exception.h"
#include "pluginlib/stream/handle_stream_windows.h"
#include "pluginlib/textutil/utf16.h"

namespace perfplugin::msgl {
namespace {

namespace fs = std::filesystem;
using namespace msgl::testing;

// The lock file cannot be opened: the service's error, the file untouched.
TEST_F(ConfigurationRouteTest, LockFailure) {
  WriteFile(cfg_, "{}");  // the lock file is named by the resolved path
  const std::string lock = json::ResolveFilePath(cfg_) + ".lock";
  ExpectLockFailure(stream::SystemError("open " + lock, ERROR_ACCESS_DENIED)->Error());
}

// An update waits while another holder (here another handle) has the lock;
// a lock file another run made and opened stays usable.
TEST_F(ConfigurationRouteTest, WaitsForTheLock) {
  WriteFile(cfg_, "{}");
  const std::string lock = json::ResolveFilePath(cfg_) + ".lock";
  HANDLE h = CreateFileW(textutil::Widen(lock).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  OVERLAPPED first{};
  ASSERT_TRUE(LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &first));
  auto late = std::async(std::launch::async, [&] { return Update(R"({"late":true})").ok(); });
  EXPECT_EQ(late.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
      << "the update cannot finish while the lock is held";
  EXPECT_EQ(ReadFile(cfg_), "{}");
  UnlockFileEx(h, 0, 1, 0, &first);
  CloseHandle(h);
  EXPECT_TRUE(late.get());
  EXPECT_EQ(ReadFile(cfg_), "{\n   \"late\": true\n}\n");
}

}  // namespace
}  // namespace perfplugin::msgl
