#include "pluginlib/logging/log_writer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <vector>

#include "pluginlib/exception/exception.h"
#include "pluginlib/logging/clock.h"
#include "pluginlib/logging/log_file.h"

namespace perfplugin::logging {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kCopyMark = ".old.";
constexpr std::size_t kStampDigits = 14;

// The directory of `path` ("." for a bare name).
fs::path ParentDir(const std::string& path) {
  fs::path parent = fs::path(path).parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

// Makes `dir` and every missing ancestor with permission bits 0700.
void MkdirAll(const fs::path& dir) {
  struct stat st;
  if (dir.empty() || ::stat(dir.c_str(), &st) == 0) return;
  fs::path parent = dir.parent_path();
  if (parent != dir) MkdirAll(parent);
  ::mkdir(dir.c_str(), 0700);
}

// Whether `name` is one of the rotated copies of the log file named `base`.
bool IsCopyName(std::string_view name, std::string_view base) {
  if (name.size() != base.size() + kCopyMark.size() + kStampDigits) return false;
  if (!name.starts_with(base) || name.substr(base.size(), kCopyMark.size()) != kCopyMark)
    return false;
  return std::all_of(name.end() - kStampDigits, name.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

// Closes a descriptor when it goes out of scope.
class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;
  ~FdCloser() { ::close(fd_); }

 private:
  int fd_;
};

}  // namespace

std::shared_ptr<stream::Writer> logWriterImpl::Get() {
  std::lock_guard<std::mutex> lock(mu_);
  return out_;
}

void logWriterImpl::Reset() {
  std::lock_guard<std::mutex> lock(mu_);
  out_ = std::make_shared<stream::FdWriter>(STDOUT_FILENO);
  closer_.reset();
  current_.reset();
}

void logWriterImpl::Set(std::shared_ptr<stream::Writer> writer) {
  std::lock_guard<std::mutex> lock(mu_);
  out_ = std::move(writer);
  closer_.reset();
  current_.reset();
}

void logWriterImpl::SetCloser(std::shared_ptr<stream::Writer> writer,
                              std::shared_ptr<stream::Closer> cl) {
  std::lock_guard<std::mutex> lock(mu_);
  out_ = std::move(writer);
  closer_ = std::move(cl);
  current_.reset();
}

Error logWriterImpl::SetLogFile(const std::string& logFilePath) {
  fs::path parent = ParentDir(logFilePath);
  struct stat st;
  if (::stat(parent.c_str(), &st) != 0) {
    int e = errno;
    if (e != ENOENT) {
      return exception::New("LoggingFileParentPathNotDir",
                            stream::ErrnoError("stat " + parent.string(), e));
    }
    // A failure shows in the open below.
    MkdirAll(parent);
  } else if (!S_ISDIR(st.st_mode)) {
    return exception::New("LoggingFileParentPathNotDir");
  }

  Result<std::shared_ptr<LogFile>> file = LogFile::Open(logFilePath);
  std::lock_guard<std::mutex> lock(mu_);
  if (!file.ok()) {
    current_.reset();
    return exception::New("LoggingFileNotOpened", file.error());
  }
  if (closer_) (void)closer_->Close();
  out_ = *file;
  closer_ = *file;
  current_ = *file;
  return nullptr;
}

std::int64_t logWriterImpl::LimitLocked() const {
  std::int64_t limit;
  if (__builtin_mul_overflow(config_.MaxFileSizeInMB, bytes_per_mb_, &limit)) {
    return config_.MaxFileSizeInMB < 0 ? std::numeric_limits<std::int64_t>::min()
                                       : std::numeric_limits<std::int64_t>::max();
  }
  return limit;
}

Error logWriterImpl::TruncateOrRotate() {
  std::shared_ptr<LogFile> file;
  std::int64_t limit;
  {
    std::lock_guard<std::mutex> lock(mu_);
    file = current_;
    limit = LimitLocked();
  }
  if (!file) return nullptr;
  Result<std::int64_t> size = file->Size();
  if (!size.ok()) return size.error();
  if (*size <= limit) return nullptr;

  std::lock_guard<std::mutex> lock(mu_);
  if (!current_) return nullptr;
  // Another process may have rotated between the first check and the lock;
  // the check that counts is the one made under the lock.
  Result<LogFile::ExclusiveLock> held = current_->LockExclusive();
  if (!held.ok()) return held.error();
  size = current_->Size();
  if (!size.ok()) return size.error();
  if (*size <= LimitLocked()) return nullptr;
  return Rotate(*current_);
}

Error logWriterImpl::Rotate(LogFile& file) {
  const std::string copy_path = file.path() + std::string(kCopyMark) +
                                FormatCopyStamp(CurrentClock().LocalNow());
  // Appending keeps what an earlier rotation in the same second copied.
  int copy_fd = ::open(copy_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (copy_fd < 0) return stream::ErrnoError("open " + copy_path, errno);
  {
    FdCloser closer(copy_fd);
    if (Error err = file.CopyTo(copy_fd, copy_path)) return err;
    // The log is written synchronously; its copy must be on disk before the
    // original content goes.
    if (::fdatasync(copy_fd) != 0) return stream::ErrnoError("sync " + copy_path, errno);
  }
  (void)file.Truncate();
  return Clean(file.path());
}

Error logWriterImpl::Clean(const std::string& logPath) {
  const std::int32_t keep = config_.OldFileToKeep;
  if (keep < 0) return nullptr;
  const fs::path dir = ParentDir(logPath);
  const std::string base = fs::path(logPath).filename().string();

  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return stream::ErrnoError("open " + dir.string(), errno);
  std::vector<std::string> candidates;
  for (;;) {
    errno = 0;
    struct dirent* entry = ::readdir(d);
    if (entry == nullptr) break;
    if (IsCopyName(entry->d_name, base)) candidates.push_back((dir / entry->d_name).string());
  }
  int read_errno = errno;
  ::closedir(d);
  if (read_errno != 0) return stream::ErrnoError("readdirent " + dir.string(), read_errno);

  if (candidates.size() <= static_cast<std::size_t>(keep)) return nullptr;
  // The stamps run year first, so byte order is oldest first.
  std::sort(candidates.begin(), candidates.end());
  std::size_t remove = candidates.size() - static_cast<std::size_t>(keep);
  for (std::size_t i = 0; i < remove; ++i) {
    if (std::remove(candidates[i].c_str()) != 0) {
      return stream::ErrnoError("remove " + candidates[i], errno);
    }
  }
  return nullptr;
}

Error logWriterImpl::Update(const Config& config) {
  std::lock_guard<std::mutex> lock(mu_);
  config_ = config;
  return nullptr;
}

Config logWriterImpl::config() {
  std::lock_guard<std::mutex> lock(mu_);
  return config_;
}

void logWriterImpl::TEST_SetBytesPerMB(std::int64_t bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  bytes_per_mb_ = bytes;
}

}  // namespace perfplugin::logging
