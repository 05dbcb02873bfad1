#include <windows.h>

#include "dal/config_lock.h"
#include "pluginlib/stream/handle_stream_windows.h"
#include "pluginlib/textutil/utf16.h"

namespace perfplugin::dal {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens the lock file for reading, creating it when it is missing. Reading
// is all the lock needs, so a lock file another user made, which this one
// may only read, does not block. A directory of that name is refused (no
// FILE_FLAG_BACKUP_SEMANTICS).
HANDLE OpenLockFile(const std::wstring& path) {
  for (;;) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_NOT_FOUND) return h;
    h = CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) return h;
    // Another process made it in between: open that one.
  }
}

// The one byte every update locks; nobody reads or writes the lock file.
OVERLAPPED FirstByte() { return OVERLAPPED{}; }

}  // namespace

Result<LockHandle> HoldLockFile(const std::string& lockPath) {
  HANDLE h = OpenLockFile(textutil::Widen(lockPath));
  if (h == INVALID_HANDLE_VALUE) return stream::LastError("open " + lockPath);
  OVERLAPPED at = FirstByte();
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) {
    Error err = stream::LastError("lock " + lockPath);
    CloseHandle(h);
    return err;
  }
  return reinterpret_cast<LockHandle>(h);
}

void ReleaseLockFile(LockHandle held) {
  HANDLE h = reinterpret_cast<HANDLE>(held);
  OVERLAPPED at = FirstByte();
  UnlockFileEx(h, 0, 1, 0, &at);
  CloseHandle(h);
}

}  // namespace perfplugin::dal
