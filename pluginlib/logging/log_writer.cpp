/*
 * Keeps the logger factory's output, closer and open log file under one mutex, and rotates that
 * file once it grows past a byte limit. TruncateOrRotate first reads the size without the writer's
 * mutex; only when it is over does it take that mutex and the file's exclusive lock and check
 * again before Rotate copies the content aside, cuts the file and has Clean prune old copies.
 * Clean finds copies by exact name shape and sorts them by name to remove the oldest.
 */
#include "pluginlib/logging/log_writer.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <system_error>
#include <vector>

#include "pluginlib/exception/exception.h"
#include "pluginlib/logging/clock.h"
#include "pluginlib/logging/log_file.h"
#include "pluginlib/osfile/osfile.h"
#include "pluginlib/pluginUtils/standard_io.h"

namespace perfplugin::logging {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kCopyMark = ".old.";
// A copy name is the log's name, this mark and exactly this many digits; IsCopyName rejects
// anything else, so Clean never removes other files.
constexpr std::size_t kStampDigits = 14;

// The directory of `path` ("." for a bare name), by the platform's rules.
fs::path ParentDir(const std::string& path) {
  fs::path parent = osfile::ToPath(path).parent_path();
  // A bare name such as "shared.log" has an empty parent, so its directory is taken as ".".
  return parent.empty() ? fs::path(".") : parent;
}

// Whether `name` is one of the rotated copies of the log file named `base`.
bool IsCopyName(std::string_view name, std::string_view base) {
  // Example: for base "shared.log" (10 characters) a copy name must be 10 + 5 + 14 = 29 characters
  // long.
  if (name.size() != base.size() + kCopyMark.size() + kStampDigits) return false;
  if (!name.starts_with(base) || name.substr(base.size(), kCopyMark.size()) != kCopyMark)
    return false;
  return std::all_of(name.end() - kStampDigits, name.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::shared_ptr<stream::Writer> logWriterImpl::Get() {
  std::lock_guard<std::mutex> lock(mu_);
  return out_;
}

void logWriterImpl::Reset() {
  std::lock_guard<std::mutex> lock(mu_);
  out_ = pluginUtils::StandardIOWriterImpl().GetWriter();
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
  const std::string parent = osfile::FromPath(ParentDir(logFilePath));
  Result<PathKind> kind = StatPath(parent);
  if (!kind.ok()) return exception::New("LoggingFileParentPathNotDir", kind.error());
  // A failure to make it shows in the open below.
  if (*kind == PathKind::kMissing) MakeDirectories(parent);
  if (*kind == PathKind::kOther) return exception::New("LoggingFileParentPathNotDir");

  Result<std::shared_ptr<LogFile>> file = LogFile::Open(logFilePath);
  std::lock_guard<std::mutex> lock(mu_);
  // The current file is cleared, so TruncateOrRotate returns at once until a new file is set,
  // while out_ and closer_ keep the old output.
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
  // Example: 1 MB at the test's 50,000 bytes per MB gives 50,000; a product beyond the int64 range
  // saturates toward the sign of MaxFileSizeInMB instead of wrapping.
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
    // The shared pointer keeps the LogFile object alive for the size read even if another thread
    // swaps current_ meanwhile.
    file = current_;
    limit = LimitLocked();
  }
  if (!file) return nullptr;
  Result<std::int64_t> size = file->Size();
  if (!size.ok()) return size.error();
  // The common case ends here, without the writer's mutex or any file lock.
  if (*size <= limit) return nullptr;

  std::lock_guard<std::mutex> lock(mu_);
  // Another thread may have cleared or replaced the file since the first read; the lock below is
  // taken on whichever file is current now.
  if (!current_) return nullptr;
  // Another process may have rotated between the first check and the lock;
  // the check that counts is the one made under the lock.
  Result<LogFile::ExclusiveLock> held = current_->LockExclusive();
  if (!held.ok()) return held.error();
  size = current_->Size();
  if (!size.ok()) return size.error();
  // The limit is read again under the mutex, since Update may have changed it since the first
  // check.
  if (*size <= LimitLocked()) return nullptr;
  return Rotate(*current_);
}

Error logWriterImpl::Rotate(LogFile& file) {
  const std::string copy_path = file.path() + std::string(kCopyMark) +
                                FormatCopyStamp(CurrentClock().LocalNow());
  // Returning before the cut keeps the log's content whenever the copy fails.
  if (Error err = file.AppendTo(copy_path)) return err;
  (void)file.Truncate();
  return Clean(file.path());
}

Error logWriterImpl::Clean(const std::string& logPath) {
  const std::int32_t keep = config_.OldFileToKeep;
  if (keep < 0) return nullptr;
  const fs::path dir = ParentDir(logPath);
  const std::string base = osfile::FromPath(osfile::ToPath(logPath).filename());

  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return NewError("open " + osfile::FromPath(dir) + ": " + ec.message());
  std::vector<std::string> candidates;
  // The loop stops at the first iteration error, which is reported just after it.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = osfile::FromPath(it->path().filename());
    // Joined with the platform's separator.
    if (IsCopyName(name, base)) candidates.push_back(osfile::FromPath(dir / it->path().filename()));
  }
  if (ec) return NewError("readdirent " + osfile::FromPath(dir) + ": " + ec.message());

  // Example: keep 3 with 5 copies removes the 2 smallest names; keep 0 removes every copy.
  if (candidates.size() <= static_cast<std::size_t>(keep)) return nullptr;
  // The stamps run year first, so byte order is oldest first.
  std::sort(candidates.begin(), candidates.end());
  std::size_t remove = candidates.size() - static_cast<std::size_t>(keep);
  for (std::size_t i = 0; i < remove; ++i) {
    // A copy already gone counts as removed.
    fs::remove(osfile::ToPath(candidates[i]), ec);
    if (ec) return NewError("remove " + candidates[i] + ": " + ec.message());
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
