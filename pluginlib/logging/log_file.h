// The open log file (internal to the logging module).
//
// Several runs of the plugin may append to one log file at the same time, and
// any of them may rotate it. Every line is appended with a single write(2) on
// a descriptor opened with O_APPEND, under a shared advisory lock (flock) on
// the file; a rotation holds the exclusive lock from its size check through
// the copy, the cut and the cleaning. So lines of different processes never
// mix within a line, and no line lands between the copy and the cut, where
// it would be lost. Within one process a mutex plays the same part, because
// flock does not exclude holders of the same open file.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "pluginlib/exception/error.h"
#include "pluginlib/stream/stream.h"

namespace perfplugin::logging {

class LogFile final : public stream::Writer, public stream::Closer {
 public:
  // Opens `path` for reading and appending with synchronous writes, creating
  // it with permission bits 0644. Failure: the plain error
  // "open <path>: <reason>".
  [[nodiscard]] static Result<std::shared_ptr<LogFile>> Open(const std::string& path);

  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  ~LogFile() override;

  // The path the file was opened by.
  const std::string& path() const { return path_; }

  // Appends `data` with one write (more only when the system writes part of
  // it), holding the shared lock. A failure to take the lock does not stop
  // the write. After Close: "write <path>: file already closed".
  [[nodiscard]] Error Write(std::string_view data) override;

  // Closes the descriptor; later operations fail. A second Close fails with
  // "close <path>: file already closed".
  [[nodiscard]] Error Close() override;

  // The file's current size, read from the open descriptor.
  [[nodiscard]] Result<std::int64_t> Size() const;

  // Holds the exclusive lock until the guard goes: no writer of this or any
  // other process appends meanwhile. Blocks until granted.
  class ExclusiveLock {
   public:
    ExclusiveLock(ExclusiveLock&& other) noexcept;
    ExclusiveLock& operator=(ExclusiveLock&&) = delete;
    ~ExclusiveLock();

   private:
    friend class LogFile;
    ExclusiveLock(LogFile* file, std::unique_lock<std::mutex> held)
        : file_(file), held_(std::move(held)) {}
    LogFile* file_;
    std::unique_lock<std::mutex> held_;
  };
  [[nodiscard]] Result<ExclusiveLock> LockExclusive();

  // REQUIRES: the exclusive lock is held.
  // Appends the whole content of the file, first byte to end, to `dst_fd`
  // (copy_path names it in errors).
  [[nodiscard]] Error CopyTo(int dst_fd, const std::string& copy_path) const;
  // Cuts the file to length 0.
  [[nodiscard]] Error Truncate();

 private:
  LogFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}

  const std::string path_;
  // Taken for every write, for a whole rotation and by Close.
  mutable std::mutex mu_;
  std::atomic<int> fd_;  // -1 once closed
};

}  // namespace perfplugin::logging
