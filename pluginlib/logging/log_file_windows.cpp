#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "pluginlib/logging/log_file.h"
#include "pluginlib/osfile/osfile.h"
#include "pluginlib/stream/handle_stream_windows.h"
#include "pluginlib/textutil/utf16.h"

namespace perfplugin::logging {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The one byte every run locks: far beyond the end of any log, so the lock
// orders the runs without covering content they read or write.
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;
constexpr DWORD kLockOffsetLow = 0xFFFFFFF0;

HANDLE AsHandle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

bool Lock(HANDLE h, bool exclusive) {
  OVERLAPPED at{};
  at.Offset = kLockOffsetLow;
  at.OffsetHigh = kLockOffsetHigh;
  return LockFileEx(h, exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0, 0, 1, 0, &at) != 0;
}

void Unlock(HANDLE h) {
  OVERLAPPED at{};
  at.Offset = kLockOffsetLow;
  at.OffsetHigh = kLockOffsetHigh;
  UnlockFileEx(h, 0, 1, 0, &at);
}

Error Closed(const char* op, const std::string& path) {
  return NewError(std::string(op) + " " + path + ": file already closed");
}

// Writes all of `data` to `h`; `name` is the file's name in errors.
Error WriteAll(HANDLE h, std::string_view data, const std::string& name) {
  while (!data.empty()) {
    DWORD n = 0;
    if (!WriteFile(h, data.data(), static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30)),
                   &n, nullptr)) {
      return stream::LastError("write " + name);
    }
    data.remove_prefix(n);
  }
  return nullptr;
}

// Closes a handle when it goes out of scope.
class HandleCloser {
 public:
  explicit HandleCloser(HANDLE h) : h_(h) {}
  HandleCloser(const HandleCloser&) = delete;
  HandleCloser& operator=(const HandleCloser&) = delete;
  ~HandleCloser() { CloseHandle(h_); }

 private:
  HANDLE h_;
};

}  // namespace

Result<std::shared_ptr<LogFile>> LogFile::Open(const std::string& path) {
  // Reading serves the size check and the copy; FILE_APPEND_DATA without
  // FILE_WRITE_DATA makes every write an append. Write-through: the
  // synchronous writes the log asks for.
  HANDLE h = CreateFileW(textutil::Widen(path).c_str(),
                         FILE_READ_DATA | FILE_READ_ATTRIBUTES | FILE_APPEND_DATA | SYNCHRONIZE,
                         kShareAll, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr);
  if (h == INVALID_HANDLE_VALUE) return stream::LastError("open " + path);
  return std::shared_ptr<LogFile>(new LogFile(path, reinterpret_cast<std::intptr_t>(h)));
}

LogFile::~LogFile() {
  std::intptr_t h = handle_.load();
  if (h != -1) CloseHandle(AsHandle(h));
}

Error LogFile::Write(std::string_view data) {
  std::lock_guard<std::mutex> lock(mu_);
  std::intptr_t h = handle_.load();
  if (h == -1) return Closed("write", path_);
  // Exclusive: the system puts each write at the end, but concurrent appends
  // of several processes are not atomic everywhere (Wine interleaves them).
  // A line written without the lock is better than a line dropped.
  const bool locked = Lock(AsHandle(h), /*exclusive=*/true);
  Error err = WriteAll(AsHandle(h), data, path_);
  if (locked) Unlock(AsHandle(h));
  return err;
}

Error LogFile::Close() {
  std::lock_guard<std::mutex> lock(mu_);
  std::intptr_t h = handle_.exchange(-1);
  if (h == -1) return Closed("close", path_);
  if (!CloseHandle(AsHandle(h))) return stream::LastError("close " + path_);
  return nullptr;
}

Result<std::int64_t> LogFile::Size() const {
  std::intptr_t h = handle_.load();
  if (h == -1) return Closed("stat", path_);
  LARGE_INTEGER size;
  if (!GetFileSizeEx(AsHandle(h), &size)) return stream::LastError("stat " + path_);
  return static_cast<std::int64_t>(size.QuadPart);
}

LogFile::ExclusiveLock::ExclusiveLock(ExclusiveLock&& other) noexcept
    : file_(other.file_), held_(std::move(other.held_)) {
  other.file_ = nullptr;
}

LogFile::ExclusiveLock::~ExclusiveLock() {
  if (file_ != nullptr) Unlock(AsHandle(file_->handle_.load()));
}

Result<LogFile::ExclusiveLock> LogFile::LockExclusive() {
  std::unique_lock<std::mutex> held(mu_);
  std::intptr_t h = handle_.load();
  if (h == -1) return Closed("lock", path_);
  if (!Lock(AsHandle(h), /*exclusive=*/true)) return stream::LastError("lock " + path_);
  return ExclusiveLock(this, std::move(held));
}

Error LogFile::AppendTo(const std::string& copy_path) const {
  // Appending keeps what an earlier rotation in the same second copied.
  HANDLE dst = CreateFileW(textutil::Widen(copy_path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                           kShareAll, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (dst == INVALID_HANDLE_VALUE) return stream::LastError("open " + copy_path);
  HandleCloser closer(dst);
  HANDLE src = AsHandle(handle_.load());
  char buf[64 * 1024];
  std::uint64_t at = 0;
  for (;;) {
    // A read at an offset: the handle's own position plays no part.
    OVERLAPPED from{};
    from.Offset = static_cast<DWORD>(at);
    from.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD n = 0;
    if (!ReadFile(src, buf, sizeof buf, &n, &from)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return stream::LastError("read " + path_);
    }
    if (n == 0) break;
    at += n;
    if (Error err = WriteAll(dst, std::string_view(buf, n), copy_path)) return err;
  }
  // The copy must be on disk before the original content goes.
  if (!FlushFileBuffers(dst)) return stream::LastError("sync " + copy_path);
  return nullptr;
}

Error LogFile::Truncate() {
  // The appending handle has no right to cut: a handle with write access,
  // held only for the cut (the exclusive lock keeps every writer out).
  HANDLE h = CreateFileW(textutil::Widen(path_).c_str(), GENERIC_WRITE, kShareAll, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return stream::LastError("truncate " + path_);
  HandleCloser closer(h);
  FILE_END_OF_FILE_INFO end{};
  if (!SetFileInformationByHandle(h, FileEndOfFileInfo, &end, sizeof end)) {
    return stream::LastError("truncate " + path_);
  }
  return nullptr;
}

Result<PathKind> StatPath(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(textutil::Widen(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD e = GetLastError();
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return PathKind::kMissing;
    return stream::SystemError("stat " + path, e);
  }
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathKind::kDirectory : PathKind::kOther;
}

void MakeDirectories(const std::string& dir) {
  std::error_code ignored;
  std::filesystem::create_directories(osfile::ToPath(dir), ignored);
}

}  // namespace perfplugin::logging
