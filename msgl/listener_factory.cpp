#include <utility>

#include "msgl/listener.h"
#include "pluginlib/clar/clar.h"

namespace perfplugin::msgl {

logging::LogLevel LogLevelFromName(std::string_view name) {
  if (name == "OFF") return 0;
  if (name == "FATAL") return logging::kFatal;
  if (name == "ERROR") return logging::kError;
  if (name == "WARN") return logging::kWarn;
  if (name == "INFO") return logging::kInfo;
  if (name == "DEBUG") return logging::kDebug;
  return logging::kInfo;
}

std::shared_ptr<model::PerformanceListener> PerformanceListenerFactory::GetPerformanceListener(
    std::shared_ptr<model::PerformanceServiceDependencies> deps) const {
  // The first configuration read of the run; a failed read comes back with
  // the record of defaults, which is all that matters here.
  std::shared_ptr<const model::PerfPluginConfig> cfg =
      deps->GetConfigService(deps)->GetPerfPluginConfig().config;
  std::string logPath = deps->GetServiceInit()->GetLogFilePath();

  // A size limit or number of old files that the file leaves out (0) or
  // gives as zero or negative would turn rotation off or remove every copy;
  // the start-up values stay in force instead.
  logging::Config current = logging::logF().GetConfig();
  logging::Config update;
  update.AllowedLogLevel = LogLevelFromName(cfg->LogLevel);
  update.MaxFileSizeInMB =
      cfg->MaxLogFileSizeInMB > 0 ? cfg->MaxLogFileSizeInMB : current.MaxFileSizeInMB;
  update.OldFileToKeep = cfg->OldLogFileToKeep > 0 ? cfg->OldLogFileToKeep : current.OldFileToKeep;
  update.LogFileName = std::move(logPath);
  (void)logging::logF().Update(update);

  return std::make_shared<processPerformanceImpl>(std::move(deps), std::move(cfg),
                                                  logging::logF().Get());
}

}  // namespace perfplugin::msgl
