// The Win32 calls against the running system. The error texts are those of
// Wine's message table.
#include "platform/windows/system_calls.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/windows/host_test_util.h"
#include "pluginlib/textutil/utf16.h"

namespace perfplugin::platform::windows {
namespace {

TEST(CallsTest, MemoryStatusIsTheHostsMemory) {
  Calls calls;
  auto status = calls.GlobalMemoryStatus();
  ASSERT_TRUE(status.ok()) << status.error()->Error();
  EXPECT_GT(status->avail_phys, 0u);
  EXPECT_LE(status->avail_phys, status->total_phys);
  EXPECT_LE(status->memory_load, 100u);
  std::optional<std::uint64_t> host = HostMemTotal();
  if (!host) GTEST_SKIP() << "the host's /proc/meminfo is not reachable";
  EXPECT_LE(status->total_phys, *host);
  EXPECT_GE(status->total_phys + kWineMemoryShortfall, *host);
}

TEST(CallsTest, EnablePrivilege) {
  struct Case {
    const char* name;
    std::string privilege;
    std::string want;  // empty: no error
  } cases[] = {
      {"known privilege", "SeDebugPrivilege", ""},
      {"another known privilege", "SeShutdownPrivilege", ""},
      {"unknown name", "SeNoSuchPrivilege", "No such privilege."},
      {"empty name", "", "No such privilege."},
      {"known name cut by a zero", std::string("SeDebugPrivilege\0x", 18), "No such privilege."},
      {"known name with a zero behind", std::string("SeDebugPrivilege\0", 17),
       "No such privilege."},
  };
  Calls calls;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Error err = calls.EnablePrivilege(c.privilege);
    if (c.want.empty()) {
      EXPECT_EQ(err, nullptr) << err->Error();
    } else {
      ASSERT_NE(err, nullptr);
      EXPECT_EQ(err->Error(), c.want);
    }
  }
}

TEST(CallsTest, OwnerOfOwnProcessIsTheUsersAccount) {
  wchar_t user[256] = {};
  DWORD units = 256;
  ASSERT_TRUE(GetUserNameW(user, &units));
  Calls calls;
  auto owner = calls.ProcessOwner(GetCurrentProcessId());
  ASSERT_TRUE(owner.ok()) << owner.error()->Error();
  EXPECT_EQ(*owner, textutil::Narrow(user));
  EXPECT_EQ(owner->find('\\'), std::string::npos);  // without the domain
}

TEST(CallsTest, OwnerOfMissingProcessFails) {
  // An ended process may stay open while anything holds it (Wine keeps it
  // for a while): a process that is not there at all stands in for it.
  struct Case {
    const char* name;
    std::uint32_t pid;
  } cases[] = {
      {"no such process", 0x7FFFFFFCu},
      {"system idle process", 0},
      {"pid no process can have", 0xFFFFFFFFu},
  };
  Calls calls;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto owner = calls.ProcessOwner(c.pid);
    ASSERT_FALSE(owner.ok());
    EXPECT_EQ(owner.error()->Error(), "Invalid parameter.");
  }
}

}  // namespace
}  // namespace perfplugin::platform::windows
