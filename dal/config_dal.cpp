#include "dal/config_dal.h"

#include <sys/stat.h>

#include <cerrno>

#include "dal/config_lock.h"
#include "pluginlib/clar/clar.h"
#include "pluginlib/json/codec.h"
#include "pluginlib/json/json.h"
#include "pluginlib/record/record.h"

namespace perfplugin::dal {

std::string configDalImpl::ConfigPath(bool fallback) {
  std::string path = factory_->GetServiceInit()->GetConfigPath();
  if (fallback && path.empty()) path = kDefaultConfigPath;
  return path;
}

Result<std::shared_ptr<model::PerfPluginConfig>> configDalImpl::GetPerfPluginConf() {
  auto config = std::make_shared<model::PerfPluginConfig>();
  std::string path = ConfigPath(/*fallback=*/false);
  if (Error err = factory_->GetDeserializerJSON()->ReadFile(config.get(), path)) {
    if (logger_->IsLogLevel(logging::kDebug)) {
      logger_->Logf(logging::kDebug, "%v : Error while reading file %s ", err, path);
    }
    return err;
  }
  return config;
}

Result<json::Object> configDalImpl::GetPerfPluginConfMap() {
  json::Object conf;
  std::string path = ConfigPath(/*fallback=*/true);
  if (Error err = factory_->GetDeserializerJSON()->ReadFile(&conf, path)) {
    logger_->Logf(logging::kError, "%v : Error while reading file %s ", err, path);
    return err;
  }
  return conf;
}

Error configDalImpl::SetPerfPluginMap(const json::Object& conf) {
  std::string path = ConfigPath(/*fallback=*/true);
  Error err = factory_->GetSerializerJSON()->WriteFile(path, conf);
  if (err && logger_->IsLogLevel(logging::kDebug)) {
    logger_->Logf(logging::kDebug, "%v : Error while serializing into file %s ", err, path);
  }
  return err;
}

Result<std::unique_ptr<model::ConfigFileLock>> configDalImpl::LockPerfPluginFile() {
  const std::string path = ConfigPath(/*fallback=*/true);
  // Without a configuration file there is nothing to guard, and an update
  // must leave no file behind: no lock, and the read that follows fails as
  // it would.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
    return std::unique_ptr<model::ConfigFileLock>();
  }
  return LockConfigFile(path + kConfigLockSuffix);
}

Error configDalImpl::CheckPerfPluginMap(const json::Object& conf) {
  // The typed read skips members whose keys select no field, whatever they
  // hold; leaving them out spares writing and reading them (a deeply nested
  // unknown member is a text of hundreds of megabytes in the indented form).
  json::Object known;
  for (const auto& [key, value] : conf) {
    bool selects = false;
    record::ForEachField<model::PerfPluginConfig>([&](const auto& field) {
      selects = selects || json::KeyEqualFold(key, field.key);
    });
    if (selects) known.emplace(key, value);
  }
  Result<std::string> text = factory_->GetSerializerJSON()->WriteByteStream(known);
  if (!text.ok()) return text.error();
  model::PerfPluginConfig config;
  return factory_->GetDeserializerJSON()->ReadString(&config, *text);
}

std::shared_ptr<model::ConfigDal> ConfigDalFactoryImpl::GetConfigDal(
    std::shared_ptr<model::ConfigDalDependencies> deps) const {
  return std::make_shared<configDalImpl>(std::move(deps), logging::logF().Get());
}

}  // namespace perfplugin::dal
