// The log writer: the log file's output, its size check and its rotation.
//
// The logger factory owns one log writer; every logger it gives shares it.
// Only the factory and the loggers call it.
//
// Rotation. When the log file is larger than the writer's limit
// (MaxFileSizeInMB x 1,000,000 bytes), its whole content is appended to
// "<log path>.old.<YYYYMMDDHHMMSS>" (local time; a second rotation within
// the same second adds to the same copy), the log file is cut to length 0,
// and of the copies in its directory named exactly "<log name>.old.<14
// digits>" all but the newest OldFileToKeep are removed, oldest first. No
// other file is ever removed; a negative OldFileToKeep removes nothing.
//
// Processes that log to the same file coordinate through an advisory lock on
// it (see log_file.h): a rotation never loses a line another process appends
// meanwhile, and lines never mix.
//
// Thread safety: every operation may be called from any thread; a rotation
// holds the writer's mutex from the second size check to the end of the
// cleaning.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "pluginlib/exception/error.h"
#include "pluginlib/logging/config.h"
#include "pluginlib/stream/stream.h"

namespace perfplugin::logging {

class LogFile;

// LogWriter
class LogWriter {
 public:
  virtual ~LogWriter() = default;

  // The current output, where loggers made from now on write their lines.
  // Null before the first output is set.
  virtual std::shared_ptr<stream::Writer> Get() = 0;

  // The output becomes standard output; closer and current file are cleared.
  // Nothing is closed.
  virtual void Reset() = 0;

  // The output becomes `writer`; closer and current file are cleared. Nothing
  // is closed.
  virtual void Set(std::shared_ptr<stream::Writer> writer) = 0;

  // The output becomes `writer` and the closer `cl`; the current file is
  // cleared. Nothing is closed.
  virtual void SetCloser(std::shared_ptr<stream::Writer> writer,
                         std::shared_ptr<stream::Closer> cl) = 0;

  // Opens the log file at `logFilePath` for appending (created with
  // permission bits 0644 when missing; a missing parent directory is made
  // first, with every missing ancestor, as 0700). On success the file is the
  // output, the closer and the current file, and the previous closer is
  // closed (its result ignored).
  // Failure:
  //   - the parent exists and is not a directory: coded error
  //     "LoggingFileParentPathNotDir" without inner error; nothing changes;
  //   - the parent's status cannot be read for another reason than its
  //     absence: "LoggingFileParentPathNotDir" around that error; nothing
  //     changes;
  //   - the file cannot be opened: "LoggingFileNotOpened" around the open
  //     error ("open <path>: <reason>"); the current file is cleared, output
  //     and closer stay.
  [[nodiscard]] virtual Error SetLogFile(const std::string& logFilePath) = 0;

  // Size check and rotation. Succeeds at once without a current file or when
  // the file is at most the limit; otherwise takes the writer's mutex and the
  // file's exclusive lock, checks again with the limit read afresh and, if
  // the file is still larger, rotates (see above). Gives back the first
  // failure of reading the size, taking the lock, creating or writing the
  // copy, or cleaning (a removal that fails ends the cleaning; the later
  // candidates stay). A failed copy leaves the log file uncut.
  // A limit of 0 rotates every non-empty file, a negative one every file.
  [[nodiscard]] virtual Error TruncateOrRotate() = 0;

  // Replaces all four settings; always succeeds. The open file stays open
  // even when LogFileName differs.
  [[nodiscard]] virtual Error Update(const Config& config) = 0;
};

// logWriterImpl
//
// The log writer of the logger factory.
class logWriterImpl final : public LogWriter {
 public:
  // Settings `config`, no output, no file.
  explicit logWriterImpl(Config config) : config_(std::move(config)) {}

  std::shared_ptr<stream::Writer> Get() override;
  void Reset() override;
  void Set(std::shared_ptr<stream::Writer> writer) override;
  void SetCloser(std::shared_ptr<stream::Writer> writer,
                 std::shared_ptr<stream::Closer> cl) override;
  [[nodiscard]] Error SetLogFile(const std::string& logFilePath) override;
  [[nodiscard]] Error TruncateOrRotate() override;
  [[nodiscard]] Error Update(const Config& config) override;

  // The settings now in force.
  Config config();

  // Makes a megabyte of the size limit `bytes` bytes instead of 1,000,000,
  // so tests can rotate small files.
  void TEST_SetBytesPerMB(std::int64_t bytes);

 private:
  // REQUIRES: mu_ held. MaxFileSizeInMB in bytes (saturated, not wrapped).
  std::int64_t LimitLocked() const;
  // REQUIRES: mu_ and the file's exclusive lock held.
  [[nodiscard]] Error Rotate(LogFile& file);
  [[nodiscard]] Error Clean(const std::string& logPath);

  std::mutex mu_;
  std::shared_ptr<stream::Writer> out_;
  std::shared_ptr<stream::Closer> closer_;
  std::shared_ptr<LogFile> current_;
  Config config_;
  std::int64_t bytes_per_mb_ = 1'000'000;
};

}  // namespace perfplugin::logging
