// Log levels and the logger settings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace perfplugin::logging {

// LogLevel
//
// How severe a message is; a larger number is more verbose. The five named
// levels follow; every other value is accepted too (0 lets none of the named
// levels through).
using LogLevel = std::int32_t;

inline constexpr LogLevel kFatal = 10;
inline constexpr LogLevel kError = 20;
inline constexpr LogLevel kWarn = 30;
inline constexpr LogLevel kInfo = 40;
inline constexpr LogLevel kDebug = 50;

// LevelName()
//
// The name a log line carries for `level`, from the fixed level table
// (logLevlMap): "FATAL ", "ERROR ", "WARN  ", "INFO  ", "DEBUG " (six
// characters, padded with spaces on the right). Empty for any other level.
std::string_view LevelName(LogLevel level);

// Config
//
// The logger settings, always copied by value. The module gives no defaults:
// callers supply all four fields.
struct Config {
  // The most verbose level that is written.
  LogLevel AllowedLogLevel = 0;
  // Size limit of the log file in decimal megabytes (1,000,000 bytes). In a
  // logger's own settings, 0 means that the logger never checks the size.
  std::int64_t MaxFileSizeInMB = 0;
  // How many rotated copies of the log file the cleaning keeps; a negative
  // number keeps every copy.
  std::int32_t OldFileToKeep = 0;
  // Path of the log file.
  std::string LogFileName;

  bool operator==(const Config&) const = default;
};

}  // namespace perfplugin::logging
