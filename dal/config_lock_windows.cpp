#include <windows.h>

#include "dal/config_lock.h"
#include "pluginlib/stream/handle_stream_windows.h"
#include "pluginlib/textutil/utf16.h"

namespace perfplugin::dal {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// How often the lock file is looked for and made before the open gives up:
// each round ends either with a handle or because another process made or
// removed the file in between, which a few rounds outlast.
constexpr int kOpenRounds = 100;

// Whether what stands at `path`, which the create found and the open did
// not, is a link whose target is missing: a reparse point (a symbolic link,
// a junction), or an entry that reads as no file at all (under Wine, a host
// symbolic link to nothing). Lock files are never removed, so a lock file
// of another run does not vanish in between.
bool IsDanglingLink(const std::wstring& path) {
  const DWORD attrs = GetFileAttributesW(path.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return GetLastError() == ERROR_FILE_NOT_FOUND;
  return (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Opens the lock file for reading, creating it when it is missing. Reading
// is all the lock needs, so a lock file another user made, which this one
// may only read, does not block. A directory of that name is refused (no
// FILE_FLAG_BACKUP_SEMANTICS). The create does not follow a reparse point,
// so no file is ever made through a link: a link whose target is missing
// sets *dangling and ends the search.
HANDLE OpenLockFile(const std::wstring& path, bool* dangling) {
  for (int round = 0; round < kOpenRounds; ++round) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_NOT_FOUND) return h;
    h = CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) return h;
    if (IsDanglingLink(path)) {
      *dangling = true;
      return INVALID_HANDLE_VALUE;
    }
    // Another process made it in between: open that one.
  }
  SetLastError(ERROR_FILE_EXISTS);
  return INVALID_HANDLE_VALUE;
}

// The one byte every update locks; nobody reads or writes the lock file.
OVERLAPPED FirstByte() { return OVERLAPPED{}; }

}  // namespace

Result<LockHandle> HoldLockFile(const std::string& lockPath) {
  bool dangling = false;
  HANDLE h = OpenLockFile(textutil::Widen(lockPath), &dangling);
  if (dangling) return NewError("open " + lockPath + ": a symbolic link whose target is missing");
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
