// The configuration record: what the plugin's JSON configuration file holds.
//
//   {
//      "pluginPath": { "memory": "/performance/memory", ... },
//      "maxProcess": 10,
//      "urlSuffix": { "memory": "/performanceMemory", ... },
//      "logLevel": "INFO",
//      "MaxLogFileSizeInMB": 10,
//      "OldLogFileToKeep": 5
//   }
//
// The last two keys are the field names themselves, capital first. Defaults
// are filled by services::resolveConf (services/resolve_conf.h), not here: a
// new record is all empty.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>

#include "pluginlib/record/record.h"

namespace perfplugin::model {

// The path templates of the eight routes.
struct PerfPluginPath {
  std::string Memory;
  std::string Processor;
  std::string Storage;
  std::string Network;
  std::string Process;
  std::string PerformanceCollection;
  std::string ProcessorIndex;
  std::string Configuration;

  static constexpr auto Fields() {
    using P = PerfPluginPath;
    return std::make_tuple(record::Field("memory", &P::Memory),
                           record::Field("processor", &P::Processor),
                           record::Field("storage", &P::Storage),
                           record::Field("network", &P::Network),
                           record::Field("process", &P::Process),
                           record::Field("performanceCollection", &P::PerformanceCollection),
                           record::Field("processorIndex", &P::ProcessorIndex),
                           record::Field("configuration", &P::Configuration));
  }
};

// Keys of URLSuffix that the system reads: the broker-path suffix of each
// kind of figure (the processor-index route uses kSuffixProcessor). Entries
// under other keys stay as read and nothing uses them.
inline constexpr char kSuffixMemory[] = "memory";
inline constexpr char kSuffixProcessor[] = "processor";
inline constexpr char kSuffixStorage[] = "storage";
inline constexpr char kSuffixNetwork[] = "network";
inline constexpr char kSuffixProcess[] = "process";
inline constexpr char kSuffixPerformanceCollection[] = "performanceCollection";

struct PerfPluginConfig {
  PerfPluginPath PluginPath;
  // The process limit: defaulted, applied by nothing.
  std::int32_t MaxProcess = 0;
  // Absent until read from the file or filled with the defaults.
  std::optional<std::map<std::string, std::string>> URLSuffix;
  // "OFF", "FATAL", "ERROR", "WARN", "INFO", "DEBUG"; anything else is INFO.
  std::string LogLevel;
  // Log size limit in units of 1,000,000 bytes.
  std::int64_t MaxLogFileSizeInMB = 0;
  std::int32_t OldLogFileToKeep = 0;

  static constexpr auto Fields() {
    using C = PerfPluginConfig;
    return std::make_tuple(record::Field("pluginPath", &C::PluginPath),
                           record::Field("maxProcess", &C::MaxProcess),
                           record::Field("urlSuffix", &C::URLSuffix),
                           record::Field("logLevel", &C::LogLevel),
                           record::Field("MaxLogFileSizeInMB", &C::MaxLogFileSizeInMB),
                           record::Field("OldLogFileToKeep", &C::OldLogFileToKeep));
  }
};

}  // namespace perfplugin::model
