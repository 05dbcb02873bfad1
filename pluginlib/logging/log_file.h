// The open log file and the few file-system calls of the log writer
// (internal to the logging module; one source per platform).
//
// Several runs of the plugin may append to one log file at the same time, and
// any of them may rotate it. Every line is appended with a single write
// under a shared lock on the file; a rotation holds the exclusive lock from
// its size check through the copy, the cut and the cleaning. So lines of
// different processes never mix within a line, and no line lands between
// the copy and the cut, where it would be lost. Within one process a mutex
// plays the same part, because the file lock does not exclude holders of the
// same open file.
//
// Linux: a descriptor opened with O_APPEND, advisory flock.
// Windows: a handle opened with FILE_APPEND_DATA and no FILE_WRITE_DATA, so
// the system puts every write at the end of the file, shared with other
// openers for reading, writing and deletion; the lock is LockFileEx on one
// byte far beyond any log's end (Windows locks are mandatory: a lock over
// the content would stop the other runs' writes instead of ordering them).
// A line is written under the exclusive lock there, since concurrent appends
// of several processes are not atomic on every implementation of the system.
// The cut needs write access, which the appending handle lacks: it opens the
// file once more by its path for that.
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
  // it with permission bits 0644. A FIFO is opened for writing only, without
  // waiting for a reader (Linux; none: "open <path>: No such device or
  // address"); writes then wait for the reader. Failure: the plain error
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
  // Appends the whole content of the file, first byte to end, to the file
  // `copy_path` (created with permission bits 0644 when missing) and puts
  // the copy on disk before it returns. Failure: "open <copy_path>: ...",
  // "read <path>: ...", "write <copy_path>: ..." or "sync <copy_path>: ...".
  [[nodiscard]] Error AppendTo(const std::string& copy_path) const;
  // Cuts the file to length 0.
  [[nodiscard]] Error Truncate();

 private:
  LogFile(std::string path, std::intptr_t handle) : path_(std::move(path)), handle_(handle) {}

  const std::string path_;
  // Taken for every write, for a whole rotation and by Close.
  mutable std::mutex mu_;
  // The platform's handle (a descriptor on Linux, a HANDLE on Windows);
  // -1 once closed.
  std::atomic<std::intptr_t> handle_;
};

// What a path names.
enum class PathKind { kMissing, kDirectory, kOther };

// The kind of `path`. Missing means absent (on Windows also a missing
// directory on the way). Failure: "stat <path>: <reason>".
[[nodiscard]] Result<PathKind> StatPath(const std::string& path);

// Makes the directory `dir` with every missing ancestor (permission bits
// 0700 on Linux). Failures are not reported: the open that follows reports
// them.
void MakeDirectories(const std::string& dir);

}  // namespace perfplugin::logging
