// The process-wide logger factory and the leveled loggers it gives.
//
// One factory, logF(), owns the log writer and its open log file. Start-up
// initialises it once (Init), the listener replaces its settings once
// (Update), and every component takes its own Logger from it (Get) when the
// component is built. A logger keeps a copy of the settings current at that
// moment for good: the logger that Init gave keeps Init's level and size
// limit for the whole run.
//
// A message is written when its level is at most the logger's
// AllowedLogLevel. Before the line, a logger whose own MaxFileSizeInMB is not
// 0 asks the log writer to check the file's size and rotate it (the writer's
// current limit and number of copies decide; see log_writer.h); failures of
// that check and of the write are ignored. One message is one line:
//
//   2024/03/05 14:07:09 memory_dal.cpp:88: WARN  WMI returns no data
//
// the UTC date and time, the base name and line of the source file where the
// logging operation was called, ": ", the level name (six characters: see
// LevelName; empty for an unnamed level) and the text, then a line feed
// unless the text already ends with one. Line feeds inside the text are kept
// and the lines after them carry no header. The line goes out in one write.
//
// Call sites. Each writing operation takes its level as a CallLevel, made
// implicitly from a LogLevel at the call, which records the caller's file and
// line:
//
//   logger->Logf(logging::kError, "Response failure: Status %d", status);
//   logger->Log(logging::kWarn, "WMI returns no data for the Memory");
//
// Thread safety: loggers may be used from any thread. The factory has no lock:
// Init and Update belong to start-up, before other threads log.
#pragma once

#include <memory>
#include <mutex>
#include <source_location>
#include <string>
#include <string_view>

#include "pluginlib/exception/error.h"
#include "pluginlib/fmtverbs/fmtverbs.h"
#include "pluginlib/logging/config.h"
#include "pluginlib/logging/log_writer.h"
#include "pluginlib/stream/stream.h"

namespace perfplugin::logging {

// CallLevel
//
// A message's level together with the place of the call that logs it.
class CallLevel {
 public:
  // Implicit, so that a plain level at the call records the call's place.
  CallLevel(LogLevel level,  // NOLINT
            std::source_location where = std::source_location::current())
      : level_(level), where_(where) {}

  LogLevel level() const { return level_; }
  const std::source_location& where() const { return where_; }

 private:
  LogLevel level_;
  std::source_location where_;
};

// Logger
//
// The logging interface every component holds. The writing operations give
// nothing back: no failure of the size check, the rotation or the write
// reaches the caller. Values are anything fmtverbs::Arg takes (texts,
// numbers, booleans, errors).
class Logger {
 public:
  virtual ~Logger() = default;

  // True when `level` is at most the logger's AllowedLogLevel.
  virtual bool IsLogLevel(LogLevel level) const = 0;

  // The level name followed by the values in their %v form, with a space
  // between two adjacent values only when neither is a text (so none right
  // after the level name).
  template <typename... A>
  void Log(CallLevel level, const A&... values) {
    if (!BeginMessage(level.level())) return;
    WriteLine(level.where(), fmtverbs::Sprint(LevelName(level.level()), values...));
  }

  // `correlationID`, one space, then the text of Log.
  template <typename... A>
  void LogWithCorrelation(CallLevel level, std::string_view correlationID, const A&... values) {
    if (!BeginMessage(level.level())) return;
    WriteLine(level.where(),
              fmtverbs::Sprint(correlationID, " ", LevelName(level.level()), values...));
  }

  // `correlationID`, one space, the level name and `message` formatted with
  // the values (no space after the level name).
  template <typename... A>
  void LogWithCorrelationf(CallLevel level, std::string_view correlationID,
                           std::string_view message, const A&... values) {
    if (!BeginMessage(level.level())) return;
    WriteLine(level.where(), fmtverbs::Sprintf(std::string("%s %s").append(message),
                                               correlationID, LevelName(level.level()),
                                               values...));
  }

  // The level name, one space and `message` formatted with the values.
  template <typename... A>
  void Logf(CallLevel level, std::string_view message, const A&... values) {
    if (!BeginMessage(level.level())) return;
    WriteLine(level.where(), fmtverbs::Sprintf(std::string("%s ").append(message),
                                               LevelName(level.level()), values...));
  }

  // Does nothing: a logger's settings never change.
  virtual void SetLogLevel(LogLevel level) = 0;

 protected:
  // The level gate, then the size check: false when nothing is to be
  // written.
  virtual bool BeginMessage(LogLevel level) = 0;
  // Writes the line of `text`, attributed to `where`.
  virtual void WriteLine(const std::source_location& where, std::string_view text) = 0;
};

// dummyLogger
//
// The logger given before the factory is initialised: writes nothing;
// IsLogLevel answers true for every level.
class dummyLogger final : public Logger {
 public:
  bool IsLogLevel(LogLevel) const override { return true; }
  void SetLogLevel(LogLevel) override {}

 protected:
  bool BeginMessage(LogLevel) override { return false; }
  void WriteLine(const std::source_location&, std::string_view) override {}
};

// lineWriter
//
// Writes log lines to one output, each with a single write, under a lock of
// its own. Copies of a logger share it.
class lineWriter {
 public:
  explicit lineWriter(std::shared_ptr<stream::Writer> out) : out_(std::move(out)) {}

  // Header (UTC time now, base name and line of `where`; "???" and 0 when
  // the file is unknown), `text`, and a line feed unless `text` ends with one.
  // A write failure is ignored.
  void Output(const std::source_location& where, std::string_view text);

 private:
  std::mutex mu_;
  const std::shared_ptr<stream::Writer> out_;  // null: lines go nowhere
};

// loggerImpl
//
// The logger the initialised factory gives: writes to the writer's output as
// it was when the logger was made, with the settings copied then.
class loggerImpl final : public Logger {
 public:
  loggerImpl(std::shared_ptr<lineWriter> line, Config config, std::shared_ptr<LogWriter> w)
      : line_(std::move(line)), config_(std::move(config)), w_(std::move(w)) {}

  bool IsLogLevel(LogLevel level) const override;
  void SetLogLevel(LogLevel) override {}

  const Config& config() const { return config_; }

 protected:
  bool BeginMessage(LogLevel level) override;
  void WriteLine(const std::source_location& where, std::string_view text) override;

 private:
  const std::shared_ptr<lineWriter> line_;
  const Config config_;
  const std::shared_ptr<LogWriter> w_;
};

// LoggerFactory
class LoggerFactory {
 public:
  virtual ~LoggerFactory() = default;

  // A logger holding the settings current now: a dummyLogger while the
  // factory is not initialised.
  virtual std::shared_ptr<Logger> Get() = 0;

  // A copy of the factory's settings (all zero before the first successful
  // Init).
  virtual Config GetConfig() = 0;

  // The factory's log writer; null before any Init.
  virtual std::shared_ptr<LogWriter> GetWriter() = 0;

  // Opens the log file config.LogFileName and initialises the factory; gives
  // the logger of Get.
  // Failure:
  //   - already initialised: plain error "LoggerAlreadyInitialized"; nothing
  //     changes, the first log file stays in use;
  //   - the file cannot be set up: the error of LogWriter::SetLogFile
  //     ("LoggingFileParentPathNotDir", "LoggingFileNotOpened"); the factory
  //     stays uninitialised with its settings unchanged, but the new writer
  //     (with no file) replaces any earlier one.
  [[nodiscard]] virtual Result<std::shared_ptr<Logger>> Init(const Config& config) = 0;

  // Whether an Init has succeeded.
  virtual bool IsInitialized() = 0;

  // The same as Get; `name` is not used.
  virtual std::shared_ptr<Logger> New(std::string_view name) = 0;

  // Replaces the settings of the factory and of its writer (the open file
  // stays in use even when LogFileName differs); gives the logger of Get.
  // Failure: not initialised: plain error "LoggerNotInitialized"; nothing
  // changes.
  [[nodiscard]] virtual Result<std::shared_ptr<Logger>> Update(const Config& config) = 0;
};

// loggerFactoryImpl
//
// Uninitialised when made: no writer, all settings zero.
class loggerFactoryImpl final : public LoggerFactory {
 public:
  std::shared_ptr<Logger> Get() override;
  Config GetConfig() override { return config_; }
  std::shared_ptr<LogWriter> GetWriter() override { return w_; }
  [[nodiscard]] Result<std::shared_ptr<Logger>> Init(const Config& config) override;
  bool IsInitialized() override { return initialized_; }
  std::shared_ptr<Logger> New(std::string_view name) override;
  [[nodiscard]] Result<std::shared_ptr<Logger>> Update(const Config& config) override;

 private:
  std::shared_ptr<LogWriter> w_;
  Config config_;
  bool initialized_ = false;
};

// logF()
//
// The one process-wide factory. It exists, uninitialised, from the first
// call and is never replaced or destroyed.
LoggerFactory& logF();

}  // namespace perfplugin::logging
