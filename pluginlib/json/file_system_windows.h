// The file-system calls of ReplaceContent on Windows (internal to the json
// module; see file_replace.h).
#pragma once

#include <windows.h>

#include "pluginlib/json/file_replace.h"

namespace perfplugin::json::internal {

// FileSystem
//
// The Win32 calls ReplaceContent makes. Each returns what its Win32 call
// returns and leaves GetLastError set on failure; the base class forwards to
// the system. Tests override one call to make that step fail.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // A file created with `sd` has that security from its first moment; with
  // none, what its directory passes on.
  virtual HANDLE Create(const wchar_t* path, DWORD access, DWORD share, DWORD disposition,
                        PSECURITY_DESCRIPTOR sd) {
    SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
    return CreateFileW(path, access, share, sd != nullptr ? &sa : nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  virtual BOOL Write(HANDLE h, const void* buf, DWORD n, DWORD* written) {
    return WriteFile(h, buf, n, written, nullptr);
  }
  virtual BOOL Flush(HANDLE h) { return FlushFileBuffers(h); }
  virtual BOOL Close(HANDLE h) { return CloseHandle(h); }
  virtual BOOL Move(const wchar_t* from, const wchar_t* to) {
    return MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  }
  virtual BOOL Delete(const wchar_t* path) { return DeleteFileW(path); }
  virtual DWORD GetAttributes(const wchar_t* path) { return GetFileAttributesW(path); }
  virtual BOOL SetAttributes(const wchar_t* path, DWORD attributes) {
    return SetFileAttributesW(path, attributes);
  }
  virtual BOOL GetSecurity(const wchar_t* path, SECURITY_INFORMATION what,
                           PSECURITY_DESCRIPTOR sd, DWORD size, DWORD* needed) {
    return GetFileSecurityW(path, what, sd, size, needed);
  }
  // Waits `ms` milliseconds before the move is tried again.
  virtual void Pause(DWORD ms) { Sleep(ms); }
};

}  // namespace perfplugin::json::internal
