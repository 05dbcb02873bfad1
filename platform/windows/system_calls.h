// The Win32 calls of the system-information layer outside WMI.
//
//   GlobalMemoryStatus  GlobalMemoryStatusEx (its record's length set to 64);
//                       on failure the error of GetLastError's code.
//   EnablePrivilege     the program's own token (GetCurrentProcess,
//                       OpenProcessToken with TOKEN_ADJUST_PRIVILEGES), the
//                       privilege's identifier (LookupPrivilegeValueW on the
//                       local system), AdjustTokenPrivileges with one entry
//                       SE_PRIVILEGE_ENABLED; whether the privilege was
//                       granted is not examined. Fails when the token cannot
//                       be opened or the name is not a privilege (the token
//                       is closed first). A name with a zero byte in it is no
//                       privilege's name: it fails without a call.
//   ProcessOwner        OpenProcess with PROCESS_QUERY_LIMITED_INFORMATION,
//                       its token (TOKEN_QUERY), the token's user
//                       (GetTokenInformation TokenUser: size probe, then the
//                       read), the account name (LookupAccountSidW on the
//                       local system, 250-unit name and domain buffers): the
//                       name alone, without the domain. Any failed step fails
//                       with its Win32 error, after the handles opened so far
//                       are closed.
//
// The procedures are bound at link time (kernel32, advapi32): every Windows
// version the program runs on has them. Stateless; thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sysinfo/common/seam.h"

namespace perfplugin::platform::windows {

class Calls final : public sysinfo::common::SystemCalls {
 public:
  Result<sysinfo::common::MemoryStatus> GlobalMemoryStatus() override;
  Error EnablePrivilege(std::string_view name) override;
  Result<std::string> ProcessOwner(std::uint32_t pid) override;
};

}  // namespace perfplugin::platform::windows
