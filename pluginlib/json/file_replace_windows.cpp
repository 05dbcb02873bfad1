#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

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

// The attributes the new file takes over from the one it replaces: those
// SetFileAttributesW sets, but read-only (the probe refuses a read-only
// target, and a read-only temporary could not be removed after a failed
// move) and archive (new content is always marked for backup, as a write in
// place marks it).
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_OFFLINE |
                                  FILE_ATTRIBUTE_TEMPORARY;

// What the file being replaced has of its own: a file created without them
// would have the directory's inherited permissions and its writer as owner.
struct Kept {
  DWORD attributes = 0;
  // Owner and DACL, self-relative; empty where the volume keeps no security.
  std::vector<unsigned char> security;
};

// A step of the replace that failed: what it did, and the Win32 error.
struct Failed {
  const char* op;
  DWORD error;
};

// Reads what `path` has of its own into `kept`.
std::optional<Failed> ReadKept(FileSystem& fs, const wchar_t* path, Kept& kept) {
  kept.attributes = fs.GetAttributes(path);
  if (kept.attributes == INVALID_FILE_ATTRIBUTES) return Failed{"read attributes of", GetLastError()};
  constexpr SECURITY_INFORMATION kWhat = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  kept.security.assign(512, 0);
  // The descriptor may grow between the call that measures it and the next.
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD needed = 0;
    if (fs.GetSecurity(path, kWhat, kept.security.data(),
                       static_cast<DWORD>(kept.security.size()), &needed)) {
      return std::nullopt;
    }
    const DWORD e = GetLastError();
    if (e == ERROR_NOT_SUPPORTED) {  // a volume without security (FAT): nothing to keep
      kept.security.clear();
      return std::nullopt;
    }
    if (e != ERROR_INSUFFICIENT_BUFFER || needed <= kept.security.size()) {
      return Failed{"read security of", e};
    }
    kept.security.assign(needed, 0);
  }
  return Failed{"read security of", ERROR_INSUFFICIENT_BUFFER};
}

// The security the temporary is created with, in `sd` (pointing into
// `kept`): the target's DACL, protected from inheritance or not as the
// target's was, and with `with_owner` its owner.
std::optional<Failed> KeptSecurity(const Kept& kept, bool with_owner, SECURITY_DESCRIPTOR& sd) {
  auto* read = const_cast<unsigned char*>(kept.security.data());
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  PSID owner = nullptr;
  constexpr SECURITY_DESCRIPTOR_CONTROL kDaclFlags = SE_DACL_PROTECTED | SE_DACL_AUTO_INHERITED;
  if (!GetSecurityDescriptorControl(read, &control, &revision) ||
      !GetSecurityDescriptorDacl(read, &present, &dacl, &defaulted) ||
      !GetSecurityDescriptorOwner(read, &owner, &defaulted) ||
      !InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorDacl(&sd, present, dacl, FALSE) ||
      !SetSecurityDescriptorControl(&sd, kDaclFlags, control & kDaclFlags) ||
      (with_owner && !SetSecurityDescriptorOwner(&sd, owner, FALSE))) {
    return Failed{"read security of", GetLastError()};
  }
  return std::nullopt;
}

// Gives the temporary `temp` the target's attributes.
std::optional<Failed> GiveAttributes(FileSystem& fs, const wchar_t* temp, const Kept& kept) {
  if (!fs.SetAttributes(temp, (kept.attributes & kKeptAttributes) | FILE_ATTRIBUTE_ARCHIVE)) {
    return Failed{"set attributes of", GetLastError()};
  }
  return std::nullopt;
}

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
  // A read-only one is not: it stays as it is.
  std::optional<Kept> kept;
  HANDLE probe =
      fs.Create(wide_target.c_str(), GENERIC_WRITE, kShareAll, OPEN_EXISTING, nullptr);
  if (probe != INVALID_HANDLE_VALUE) {
    (void)fs.Close(probe);
    kept.emplace();
    if (auto failed = ReadKept(fs, wide_target.c_str(), *kept)) {
      return os_error(kErrJSONFileCreateError, failed->op, failed->error);
    }
  } else if (const DWORD e = GetLastError(); e != ERROR_FILE_NOT_FOUND) {
    return os_error(kErrJSONFileCreateError, "open", e);
  }

  // The temporary has the target's DACL from its creation on: an account
  // the target keeps out never opens it, and a handle keeps the access it
  // was opened with. Its owner too where this account may give it; else the
  // writer stays owner, as fchown leaves it on Linux.
  SECURITY_DESCRIPTOR with_owner{};
  SECURITY_DESCRIPTOR without_owner{};
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (kept && !kept->security.empty()) {
    std::optional<Failed> failed = KeptSecurity(*kept, true, with_owner);
    if (!failed) failed = KeptSecurity(*kept, false, without_owner);
    if (failed) return os_error(kErrJSONFileCreateError, failed->op, failed->error);
    sd = &with_owner;
  }

  // A named temporary beside the target.
  std::wstring temp;
  HANDLE h = INVALID_HANDLE_VALUE;
  for (unsigned attempt = 0; h == INVALID_HANDLE_VALUE; ++attempt) {
    temp = Widen(DirectoryPrefix(target) +
                 TemporaryName(BaseOf(target), GetCurrentProcessId(), attempt));
    constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_DELETE;
    h = fs.Create(temp.c_str(), GENERIC_WRITE, kShare, CREATE_NEW, sd);
    if (h == INVALID_HANDLE_VALUE && sd == &with_owner && GetLastError() != ERROR_FILE_EXISTS) {
      sd = &without_owner;  // an owner this account may not give
      h = fs.Create(temp.c_str(), GENERIC_WRITE, kShare, CREATE_NEW, sd);
    }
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
  if (kept) {
    if (auto failed = GiveAttributes(fs, temp.c_str(), *kept)) {
      (void)fs.Delete(temp.c_str());
      return os_error(kErrJSONFileCreateError, failed->op, failed->error);
    }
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
