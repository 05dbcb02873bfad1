// The configuration service: loads the configuration record once per run
// into a run-wide cache, falling back to a record of defaults when the file
// cannot be read, and passes the generic read and the write of the
// configuration file on to a new file access object (dal/config_dal.h) each
// time.
//
// Every GetConfigService builds a new service; all of them share the one
// cached record. The cache is written only by the first GetPerfPluginConfig
// of the run, without a lock: the system has one thread of control.
#pragma once

#include <memory>

#include "model/config.h"
#include "model/dependencies.h"
#include "model/layers.h"
#include "pluginlib/logging/logging.h"

namespace perfplugin::services {

class configServiceImpl final : public model::ConfigService {
 public:
  configServiceImpl(std::shared_ptr<model::ConfigServiceDependencies> factory,
                    std::shared_ptr<logging::Logger> logger)
      : factory_(std::move(factory)), logger_(std::move(logger)) {}

  // The generic read of a new file access object. Failure: "ErrPluginService"
  // around the file access error, no table.
  Result<json::Object> GetPerfPluginConfMap() override;

  // The cached record, never null. The first call of the run reads the file
  // (typed read) and applies resolveConf::resolveValues; when the read
  // fails, it logs "Cannot read config file, using default values : %v" at
  // ERROR with the coded error "ErrPerfPluginConfig" (inner: the read error),
  // caches a record of defaults (an empty URLSuffix table filled by
  // resolveValues) and returns it together with that error. Later calls
  // return the cached record and no error, reading and logging nothing.
  model::PerfPluginConfigResult GetPerfPluginConfig() override;

  // The write of a new file access object. Failure: "ErrPluginService"
  // around the file access error. The cache is not touched.
  [[nodiscard]] Error SetPerfPluginMap(const json::Object& conf) override;

  // The file access object's lock on the configuration file (the resolved
  // file and ".lock"), held until the result is destroyed. Failure:
  // "ErrPluginService" around the file access error.
  Result<std::unique_ptr<model::ConfigFileLock>> LockPerfPluginFile() override;

  // The generic read and the write of the held file, as the two above.
  Result<json::Object> GetPerfPluginConfMap(const model::ConfigFileLock& held) override;
  [[nodiscard]] Error SetPerfPluginMap(const model::ConfigFileLock& held,
                                       const json::Object& conf) override;

  // The file access object's typed check of `conf`: the typed read's error
  // unchanged, so that a refused update names the member at fault; null when
  // the typed read would accept it.
  [[nodiscard]] Error CheckPerfPluginMap(const json::Object& conf) override;

 private:
  std::shared_ptr<model::ConfigDal> NewDal();

  const std::shared_ptr<model::ConfigServiceDependencies> factory_;
  const std::shared_ptr<logging::Logger> logger_;
};

class ConfigServiceFactoryImpl {
 public:
  // A new configServiceImpl holding `deps` and a new logger from
  // logging::logF().
  std::shared_ptr<model::ConfigService> GetConfigService(
      std::shared_ptr<model::ConfigServiceDependencies> deps) const;
};

// Forgets the cached record, so that a test can load another file.
void TEST_ResetConfigCache();

}  // namespace perfplugin::services
