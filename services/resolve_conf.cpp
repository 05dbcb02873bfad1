/*
 * Fills defaults into a configuration record in place: resolveValues fills the plugin paths, then
 * the URL suffixes, then the process limit. A value counts as unset only when it is empty text or,
 * for MaxProcess, zero or less.
 */
#include "services/resolve_conf.h"

#include <string>
#include <utility>

namespace perfplugin::services {
namespace {

// Only empty text is replaced, so text made of blanks stays as read.
void Default(std::string& value, const char* fallback) {
  if (value.empty()) value = fallback;
}

}  // namespace

void resolveConf::resolveValues(model::PerfPluginConfig& config) {
  resolvePluginPathValues(config.PluginPath);
  resolveURLSuffix(config);
  if (config.MaxProcess <= 0) config.MaxProcess = kDefaultMaxProcess;
}

void resolveConf::resolvePluginPathValues(model::PerfPluginPath& path) {
  Default(path.Memory, kDefaultMemoryPath);
  Default(path.Network, kDefaultNetworkPath);
  Default(path.Process, kDefaultProcessPath);
  Default(path.Processor, kDefaultProcessorPath);
  Default(path.Storage, kDefaultStoragePath);
}

void resolveConf::resolveURLSuffix(model::PerfPluginConfig& config) {
  static constexpr std::pair<const char*, const char*> kDefaults[] = {
      {model::kSuffixMemory, "/performanceMemory"},
      {model::kSuffixProcessor, "/performanceProcessor"},
      {model::kSuffixStorage, "/performanceStorage"},
      {model::kSuffixNetwork, "/performanceNetwork"},
      {model::kSuffixProcess, "/performanceProcess"},
      {model::kSuffixPerformanceCollection, "/performanceCollection"},
  };
  // The map is created empty when absent so that the loop can index it. Entries other than the six
  // keys stay as read.
  if (!config.URLSuffix) config.URLSuffix.emplace();
  for (const auto& [key, fallback] : kDefaults) Default((*config.URLSuffix)[key], fallback);
}

}  // namespace perfplugin::services
