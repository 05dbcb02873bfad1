// Defaults of the configuration record.
#pragma once

#include "model/config.h"

namespace perfplugin::services {

// Default route templates of the five single-metric routes.
inline constexpr char kDefaultMemoryPath[] = "/performance/memory";
inline constexpr char kDefaultNetworkPath[] = "/performance/network";
inline constexpr char kDefaultProcessPath[] = "/performance/process";
inline constexpr char kDefaultProcessorPath[] = "/performance/processor";
inline constexpr char kDefaultStoragePath[] = "/performance/storage";
// The process limit where the file gives none, zero or a negative one.
inline constexpr int kDefaultMaxProcess = 10;

// resolveConf
//
// Fills the defaults into a record in place:
//   1. each of the memory, network, process, processor and storage paths that
//      is empty text gets its default;
//   2. URLSuffix is created empty when absent; each of its six known keys
//      that is missing or empty text gets its default ("/performanceMemory",
//      "/performanceProcessor", "/performanceStorage", "/performanceNetwork",
//      "/performanceProcess", "/performanceCollection");
//   3. a MaxProcess of zero or less becomes 10.
// Nothing else has a default: the collection, processor-index and
// configuration paths, LogLevel and the two log settings stay as read, and so
// do other URLSuffix entries. Blanks are not empty text.
struct resolveConf {
  static void resolveValues(model::PerfPluginConfig& config);
  static void resolvePluginPathValues(model::PerfPluginPath& path);
  static void resolveURLSuffix(model::PerfPluginConfig& config);
};

}  // namespace perfplugin::services
