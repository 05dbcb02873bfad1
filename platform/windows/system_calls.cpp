/*
 * Implements the three SystemCalls of the seam on Win32. Each returns Win32Error of the code from
 * GetLastError at the first step that fails. A HandleCloser per opened handle closes those handles
 * on every return, in reverse order of opening. No state is kept between calls.
 */
#include "platform/windows/system_calls.h"

#include <windows.h>

#include <vector>

#include "platform/windows/com.h"
#include "pluginlib/textutil/utf16.h"

namespace perfplugin::platform::windows {
namespace {

// Closes a handle when the step that opened it returns.
class HandleCloser {
 public:
  explicit HandleCloser(HANDLE h) : h_(h) {}
  ~HandleCloser() { CloseHandle(h_); }
  // Copying is deleted so that no handle gets two closers and is closed twice.
  HandleCloser(const HandleCloser&) = delete;
  HandleCloser& operator=(const HandleCloser&) = delete;

 private:
  HANDLE h_;
};

// The account and domain buffers of the owner lookup, in UTF-16 units.
constexpr DWORD kAccountUnits = 250;

}  // namespace

Result<sysinfo::common::MemoryStatus> Calls::GlobalMemoryStatus() {
  MEMORYSTATUSEX status{};
  // GlobalMemoryStatusEx requires dwLength to be set to the record's size before the call.
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return Win32Error(GetLastError());
  sysinfo::common::MemoryStatus out;
  out.memory_load = status.dwMemoryLoad;
  out.total_phys = status.ullTotalPhys;
  out.avail_phys = status.ullAvailPhys;
  return out;
}

Error Calls::EnablePrivilege(std::string_view name) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token)) {
    return Win32Error(GetLastError());
  }
  // From here on the token is closed on every return, including the failed privilege lookup below.
  HandleCloser close_token(token);

  TOKEN_PRIVILEGES privileges{};
  // A zero inside the name would end the text the system reads early and
  // name another privilege, or none.
  if (name.find('\0') != std::string_view::npos) return Win32Error(ERROR_NO_SUCH_PRIVILEGE);
  const std::wstring wide = textutil::Widen(name);
  if (!LookupPrivilegeValueW(nullptr, wide.c_str(), &privileges.Privileges[0].Luid)) {
    return Win32Error(GetLastError());
  }
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  AdjustTokenPrivileges(token, FALSE, &privileges, sizeof privileges, nullptr, nullptr);
  return nullptr;
}

Result<std::string> Calls::ProcessOwner(std::uint32_t pid) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return Win32Error(GetLastError());
  HandleCloser close_process(process);

  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return Win32Error(GetLastError());
  HandleCloser close_token(token);

  DWORD size = 0;
  // The first call, with no buffer, is a size probe: it fails and only reports the byte count
  // needed in `size`.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size == 0) {
    const DWORD probe = GetLastError();
    // If the probe gives no size, its error code is used; when that code is ERROR_SUCCESS,
    // ERROR_INVALID_DATA stands in, so the failure never carries code zero.
    return Win32Error(probe != ERROR_SUCCESS ? probe : ERROR_INVALID_DATA);
  }
  std::vector<BYTE> buffer(size);
  if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    return Win32Error(GetLastError());
  }
  // The buffer holds the TOKEN_USER record and the SID it points to, so `buffer` must outlive
  // `user`.
  const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());

  wchar_t account[kAccountUnits] = {};
  wchar_t domain[kAccountUnits] = {};
  DWORD account_units = kAccountUnits;
  DWORD domain_units = kAccountUnits;
  SID_NAME_USE use;
  if (!LookupAccountSidW(nullptr, user->User.Sid, account, &account_units, domain, &domain_units,
                         &use)) {
    return Win32Error(GetLastError());
  }
  // wcsnlen is bounded by the buffer's size, so the conversion never reads past `account` even
  // without a terminating zero.
  return textutil::Narrow({account, wcsnlen(account, kAccountUnits)});
}

}  // namespace perfplugin::platform::windows
