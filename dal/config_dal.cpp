#include "dal/config_dal.h"

#include <filesystem>
#include <system_error>

#include "dal/config_lock.h"
#include "pluginlib/clar/clar.h"
#include "pluginlib/json/json.h"
#include "pluginlib/osfile/osfile.h"

namespace perfplugin::dal {

std::string configDalImpl::ConfigPath(bool fallback) {
  std::string path = factory_->GetServiceInit()->GetConfigPath();
  if (fallback && path.empty()) path = kDefaultConfigPath;
  return path;
}

Result<std::shared_ptr<model::PerfPluginConfig>> configDalImpl::GetPerfPluginConf() {
  auto config = std::make_shared<model::PerfPluginConfig>();
  std::string path = ConfigPath(/*fallback=*/false);
  if (Error err =
          factory_->GetDeserializerJSON()->ReadFile(config.get(), path, kMaxConfigFileLength)) {
    if (logger_->IsLogLevel(logging::kDebug)) {
      logger_->Logf(logging::kDebug, "%v : Error while reading file %s ", err, path);
    }
    return err;
  }
  return config;
}

Result<json::Object> configDalImpl::ReadMap(const std::string& path) {
  json::Object conf;
  if (Error err = factory_->GetDeserializerJSON()->ReadFile(&conf, path, kMaxConfigFileLength)) {
    logger_->Logf(logging::kError, "%v : Error while reading file %s ", err, path);
    return err;
  }
  return conf;
}

Error configDalImpl::WriteMap(const std::string& path, const json::Object& conf) {
  Error err = factory_->GetSerializerJSON()->WriteFile(path, conf, kMaxConfigFileLength);
  if (err && logger_->IsLogLevel(logging::kDebug)) {
    logger_->Logf(logging::kDebug, "%v : Error while serializing into file %s ", err, path);
  }
  return err;
}

Result<json::Object> configDalImpl::GetPerfPluginConfMap() {
  return ReadMap(ConfigPath(/*fallback=*/true));
}

Result<json::Object> configDalImpl::GetPerfPluginConfMap(const model::ConfigFileLock& held) {
  return ReadMap(held.File());
}

Error configDalImpl::SetPerfPluginMap(const json::Object& conf) {
  return WriteMap(ConfigPath(/*fallback=*/true), conf);
}

Error configDalImpl::SetPerfPluginMap(const model::ConfigFileLock& held,
                                      const json::Object& conf) {
  return WriteMap(held.File(), conf);
}

namespace {

// Whether nothing is at `path` (a missing file or directory on the way).
bool Missing(const std::string& path) {
  std::error_code ec;
  return std::filesystem::status(osfile::ToPath(path), ec).type() ==
         std::filesystem::file_type::not_found;
}

}  // namespace

Result<std::unique_ptr<model::ConfigFileLock>> configDalImpl::LockPerfPluginFile() {
  const std::string path = ConfigPath(/*fallback=*/true);
  const std::string file = json::ResolveFilePath(path);
  // Without a configuration file there is nothing to guard, and an update
  // must leave no file behind: no lock, and the read that follows fails as
  // it would.
  if (Missing(file)) return UnlockedConfigFile(path);
  Result<std::unique_ptr<model::ConfigFileLock>> lock = LockConfigFile(file);
  if (!lock.ok()) return lock;
  // Every writer of the file holds this lock, so no temporary of its
  // pattern is being written now: any there was left by a killed writer.
  (void)json::RemoveLeftTemporaries(file);
  return lock;
}

Error configDalImpl::CheckPerfPluginMap(const json::Object& conf) {
  // Bounded like the write, so an oversized object is refused here, before
  // its whole text is ever built.
  Result<std::string> text =
      factory_->GetSerializerJSON()->WriteByteStream(conf, kMaxConfigFileLength);
  if (!text.ok()) return text.error();
  model::PerfPluginConfig config;
  return factory_->GetDeserializerJSON()->ReadString(&config, *text);
}

std::shared_ptr<model::ConfigDal> ConfigDalFactoryImpl::GetConfigDal(
    std::shared_ptr<model::ConfigDalDependencies> deps) const {
  return std::make_shared<configDalImpl>(std::move(deps), logging::logF().Get());
}

}  // namespace perfplugin::dal
