/*
 * Implements the level names, line formatting, loggers and the factory. Init builds a
 * logWriterImpl and opens its file; each Get then wraps the writer's output of that moment in a
 * new lineWriter, together with a copy of the factory's settings. A loggerImpl passes a message
 * through the level gate, asks the writer for a size check if its own limit is not 0, and hands
 * the text to lineWriter. lineWriter adds the header and writes the line under its lock.
 */
#include "pluginlib/logging/logging.h"

#include "pluginlib/logging/clock.h"

namespace perfplugin::logging {
namespace {

struct LevelEntry {
  LogLevel level;
  std::string_view name;
};

// logLevlMap: fixed for the life of the program.
constexpr LevelEntry kLogLevlMap[] = {
    {kFatal, "FATAL "}, {kError, "ERROR "}, {kWarn, "WARN  "}, {kInfo, "INFO  "}, {kDebug, "DEBUG "},
};

// The part of `path` after its last "/".
std::string_view BaseName(std::string_view path) {
  // Only '/' counts as a separator, so a path without one is returned whole.
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string_view LevelName(LogLevel level) {
  // A linear scan of five entries; a level missing from the table gets an empty name, so its text
  // starts straight with the values.
  for (const LevelEntry& e : kLogLevlMap) {
    if (e.level == level) return e.name;
  }
  return {};
}

void lineWriter::Output(const std::source_location& where, std::string_view text) {
  std::string_view file = where.file_name() != nullptr ? BaseName(where.file_name()) : "";
  std::uint_least32_t line = where.line();
  if (file.empty()) {
    file = "???";
    line = 0;
  }
  // Held across the stamp and the write, so lines from different threads are never interleaved.
  std::lock_guard<std::mutex> lock(mu_);
  std::string out = FormatLineStamp(CurrentClock().UtcNow());
  out.reserve(out.size() + file.size() + text.size() + 16);
  out += ' ';
  out += file;
  out += ':';
  out += std::to_string(line);
  out += ": ";
  out += text;
  // For example, "a\n" is written as it is, while "a" and "" each get one added line feed.
  if (text.empty() || text.back() != '\n') out += '\n';
  if (out_) (void)out_->Write(out);
}

// A smaller level number passes more easily; a message passes when its number is not above the
// allowed level.
bool loggerImpl::IsLogLevel(LogLevel level) const { return level <= config_.AllowedLogLevel; }

bool loggerImpl::BeginMessage(LogLevel level) {
  if (!IsLogLevel(level)) return false;
  // The logger's own limit decides whether to check at all, and the writer's current settings
  // decide whether it rotates. The result is ignored, so the line is written even when the
  // rotation fails.
  if (config_.MaxFileSizeInMB != 0 && w_) (void)w_->TruncateOrRotate();
  return true;
}

void loggerImpl::WriteLine(const std::source_location& where, std::string_view text) {
  line_->Output(where, text);
}

std::shared_ptr<Logger> loggerFactoryImpl::Get() {
  if (!initialized_) return std::make_shared<dummyLogger>();
  // The output is taken now: a later change to the writer's output does not reach this logger.
  return std::make_shared<loggerImpl>(std::make_shared<lineWriter>(w_->Get()), config_, w_);
}

std::shared_ptr<Logger> loggerFactoryImpl::New(std::string_view /*name*/) { return Get(); }

Result<std::shared_ptr<Logger>> loggerFactoryImpl::Init(const Config& config) {
  if (initialized_) return NewError("LoggerAlreadyInitialized");
  // The new writer replaces any that an earlier failed Init left.
  w_ = std::make_shared<logWriterImpl>(config);
  // w_ is already replaced when this fails, so a failed Init leaves a writer with no file but
  // keeps the old settings and the uninitialised state.
  if (Error err = w_->SetLogFile(config.LogFileName)) return err;
  config_ = config;
  initialized_ = true;
  return Get();
}

Result<std::shared_ptr<Logger>> loggerFactoryImpl::Update(const Config& config) {
  if (!initialized_) return NewError("LoggerNotInitialized");
  (void)w_->Update(config);
  config_ = config;
  return Get();
}

LoggerFactory& logF() {
  // Allocated once and never deleted; the initialisation of a function-local static runs only
  // once, even when several threads make the first call together.
  static LoggerFactory* const factory = new loggerFactoryImpl();
  return *factory;
}

}  // namespace perfplugin::logging
