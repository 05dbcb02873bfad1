#include <filesystem>
#include <system_error>

#include "pluginlib/exception/exception.h"
#include "pluginlib/json/file_system_windows.h"
#include "pluginlib/json/json.h"
#include "pluginlib/osfile/osfile.h"
#include "pluginlib/stream/handle_stream_windows.h"
#include "pluginlib/textutil/utf16.h"

namespace perfplugin::json::internal {
namespace {

using textutil::Narrow;
using textutil::Widen;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The directory part of `path` with its separator ("" for a bare name).
std::string DirectoryPrefix(const std::string& path) {
  std::size_t end = path.size();
  while (end > 0 && !IsSeparator(path[end - 1])) --end;
  return path.substr(0, end);
}

std::string DirectoryOf(const std::string& path) {
  std::string dir = DirectoryPrefix(path);
  if (dir.empty()) return ".";
  if (dir.size() > 1 && !(dir.size() == 3 && dir[1] == ':')) dir.pop_back();
  return dir;
}

std::string BaseOf(const std::string& path) { return path.substr(DirectoryPrefix(path).size()); }

// Writes all of `data` and flushes it to disk; 0 or the Win32 error.
DWORD WriteAndFlush(FileSystem& fs, HANDLE h, std::string_view data) {
  while (!data.empty()) {
    DWORD n = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
    if (!fs.Write(h, data.data(), chunk, &n)) return GetLastError();
    data.remove_prefix(n);
  }
  return fs.Flush(h) ? 0 : GetLastError();
}

// A refusal that another run holding the target open causes, and that ends
// when it closes it.
bool IsTransient(DWORD e) { return e == ERROR_ACCESS_DENIED || e == ERROR_SHARING_VIOLATION; }

}  // namespace

std::string ResolveTarget(const std::string& path) {
  HANDLE h = CreateFileW(Widen(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return path;
  std::wstring resolved(MAX_PATH, L'\0');
  DWORD n = GetFinalPathNameByHandleW(h, resolved.data(), static_cast<DWORD>(resolved.size()),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (n >= resolved.size()) {
    resolved.resize(n);
    n = GetFinalPathNameByHandleW(h, resolved.data(), static_cast<DWORD>(resolved.size()),
                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  }
  CloseHandle(h);
  if (n == 0 || n >= resolved.size()) return path;
  resolved.resize(n);
  // "\\?\C:\dir\file" names the same file as "C:\dir\file".
  if (resolved.starts_with(L"\\\\?\\UNC\\")) {
    resolved = L"\\" + resolved.substr(7);
  } else if (resolved.starts_with(L"\\\\?\\")) {
    resolved = resolved.substr(4);
  }
  return Narrow(resolved);
}

std::size_t RemoveLeftTemporaries(FileSystem& fs, const std::string& target) {
  const std::string dir = DirectoryOf(target);
  const std::string base = BaseOf(target);
  std::size_t removed = 0;
  std::error_code ec;
  std::filesystem::directory_iterator it(osfile::ToPath(dir), ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::filesystem::path name = it->path().filename();
    if (!IsTemporaryOf(osfile::FromPath(name), base)) continue;
    if (fs.Delete((osfile::ToPath(dir) / name).c_str())) ++removed;
  }
  return removed;
}

FileSystem& SystemFileSystem() {
  static FileSystem fs;
  return fs;
}

Error ReplaceContent(FileSystem& fs, const std::string& path, std::string_view data) {
  auto os_error = [&](const char* code, const char* op, DWORD e) -> Error {
    return exception::New(code, stream::SystemError(std::string(op) + " " + path, e));
  };
  const std::string target = ResolveTarget(path);
  const std::wstring wide_target = Widen(target);

  // The target must be writable where it exists, as if it were opened in place.
  HANDLE probe = fs.Create(wide_target.c_str(), GENERIC_WRITE, kShareAll, OPEN_EXISTING);
  if (probe != INVALID_HANDLE_VALUE) {
    (void)fs.Close(probe);
  } else if (const DWORD e = GetLastError(); e != ERROR_FILE_NOT_FOUND) {
    return os_error(kErrJSONFileCreateError, "open", e);
  }

  // A named temporary beside the target.
  std::wstring temp;
  HANDLE h = INVALID_HANDLE_VALUE;
  for (unsigned attempt = 0; h == INVALID_HANDLE_VALUE; ++attempt) {
    temp = Widen(DirectoryPrefix(target) +
                 TemporaryName(BaseOf(target), GetCurrentProcessId(), attempt));
    h = fs.Create(temp.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, CREATE_NEW);
    if (h != INVALID_HANDLE_VALUE) break;
    const DWORD e = GetLastError();
    if (e != ERROR_FILE_EXISTS || attempt >= 100) {
      return exception::New(
          kErrJSONFileCreateError,
          stream::SystemError("create temporary file in " + DirectoryOf(target), e));
    }
  }
  DWORD e = WriteAndFlush(fs, h, data);
  if (!fs.Close(h) && e == 0) e = GetLastError();
  if (e != 0) {
    (void)fs.Delete(temp.c_str());
    return os_error(kErrJSONFailedToSerialize, "write", e);
  }

  // Other runs read the target now and then; each holds it for moments.
  for (int waited = 0;; waited += 10) {
    if (fs.Move(temp.c_str(), wide_target.c_str())) return nullptr;
    e = GetLastError();
    if (!IsTransient(e) || waited >= kReplaceRetryMs) break;
    fs.Pause(10);
  }
  (void)fs.Delete(temp.c_str());
  return os_error(kErrJSONFileCreateError, "rename", e);
}

}  // namespace perfplugin::json::internal
