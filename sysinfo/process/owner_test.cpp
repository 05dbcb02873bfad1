/*
 * Checks Username and EnableCurrentProcessPrivilege against scripted system calls. Username must
 * pass the record's signed Pid on as its unsigned 32-bit bits and return the platform's answer or
 * error. EnableCurrentProcessPrivilege must forward each name and its result unchanged.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sysinfo/common/scripted_backend.h"
#include "sysinfo/process/process.h"

namespace perfplugin::sysinfo::process {
namespace {

using common::ScopedPlatform;
using common::ScriptedCalls;
using common::ScriptedWmi;

TEST(Username, HandsThePidOnAsUnsigned32Bits) {
  struct Case {
    const char* name;
    std::int32_t pid;
    // Negative pids wrap modulo 2^32: −1 becomes 4294967295 and −2^31 becomes 2147483648. The
    // smallest value is written as −2147483647 − 1 so that the expression stays an int.
    std::string call;
  } cases[] = {
      {"ordinary", 4242, "ProcessOwner 4242"},
      {"zero", 0, "ProcessOwner 0"},
      {"largest signed", 2147483647, "ProcessOwner 2147483647"},
      {"minus one", -1, "ProcessOwner 4294967295"},
      {"smallest signed", -2147483647 - 1, "ProcessOwner 2147483648"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedWmi wmi;
    ScriptedCalls calls;
    calls.owners.insert_or_assign(static_cast<std::uint32_t>(c.pid), std::string("alice"));
    ScopedPlatform platform(&wmi, &calls);
    Result<std::string> owner = Process{c.pid}.Username();
    ASSERT_TRUE(owner.ok());
    EXPECT_EQ(*owner, "alice");
    EXPECT_EQ(calls.CallLog(), std::vector<std::string>{c.call});
  }
}

TEST(Username, FailureIsThePlatformsError) {
  ScriptedWmi wmi;
  ScriptedCalls calls;
  calls.unknown_owner = NewError("process 77: no such process");
  ScopedPlatform platform(&wmi, &calls);
  Result<std::string> owner = Process{77}.Username();
  ASSERT_FALSE(owner.ok());
  EXPECT_EQ(owner.error()->Error(), "process 77: no such process");
}

TEST(EnableCurrentProcessPrivilege, PassesTheNameAndTheResult) {
  ScriptedWmi wmi;
  ScriptedCalls calls;
  // Only this name is scripted to fail; the first call, with an unscripted name, is expected to
  // succeed and return a null error.
  calls.privileges["SeNoSuchPrivilege"] = NewError("A specified privilege does not exist.");
  ScopedPlatform platform(&wmi, &calls);
  EXPECT_EQ(EnableCurrentProcessPrivilege("SeDebugPrivilege"), nullptr);
  Error err = EnableCurrentProcessPrivilege("SeNoSuchPrivilege");
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Error(), "A specified privilege does not exist.");
  // One log entry per call, in call order.
  EXPECT_EQ(calls.CallLog(), (std::vector<std::string>{"EnablePrivilege SeDebugPrivilege",
                                                       "EnablePrivilege SeNoSuchPrivilege"}));
}

}  // namespace
}  // namespace perfplugin::sysinfo::process
