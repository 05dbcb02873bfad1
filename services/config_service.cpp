/*
 * Loads the configuration record once per run into a function-local static shared by every service
 * instance, and hands each map read, write, lock and typed check to a configuration file access
 * object that it builds anew for that call. GetPerfPluginConfig fills the cache on its first call.
 * When the read succeeds, it stores the record and resolves it. When the read fails, it stores a
 * resolved record of defaults and returns it with a coded error. The map reads, writes and lock
 * wrap file access errors in "ErrPluginService"; CheckPerfPluginMap returns its error as it comes.
 */
#include "services/config_service.h"

#include "pluginlib/exception/exception.h"
#include "services/resolve_conf.h"

namespace perfplugin::services {
namespace {

// sConfig: the run-wide cached record; set once, never replaced.
std::shared_ptr<model::PerfPluginConfig>& sConfig() {
  // A function-local static is built on first use, so the cache exists before any caller reaches
  // it.
  static std::shared_ptr<model::PerfPluginConfig> config;
  return config;
}

}  // namespace

std::shared_ptr<model::ConfigDal> configServiceImpl::NewDal() {
  return factory_->GetConfigDal(factory_);
}

model::PerfPluginConfigResult configServiceImpl::GetPerfPluginConfig() {
  // Any cached record, read or fallback, ends every later call here without error, so a fallback
  // error is reported only once.
  if (sConfig()) return {sConfig(), nullptr};
  Result<std::shared_ptr<model::PerfPluginConfig>> read = NewDal()->GetPerfPluginConf();
  if (read.ok()) {
    // The record is cached before resolveValues runs, so the resolution edits the cached object in
    // place.
    sConfig() = *read;
    resolveConf::resolveValues(*sConfig());
    return {sConfig(), nullptr};
  }
  Error err = exception::New("ErrPerfPluginConfig", read.error());
  logger_->Logf(logging::kError, "Cannot read config file, using default values : %v", err);
  auto fallback = std::make_shared<model::PerfPluginConfig>();
  // The fallback starts from an empty URLSuffix table, which resolveValues fills with its default
  // entries.
  fallback->URLSuffix.emplace();
  resolveConf::resolveValues(*fallback);
  sConfig() = fallback;
  return {sConfig(), err};
}

namespace {

Result<json::Object> ServiceRead(Result<json::Object> conf) {
  if (!conf.ok()) return Error(exception::New("ErrPluginService", conf.error()));
  return conf;
}

Error ServiceWrite(const Error& err) {
  // A null error stays null, so success is never wrapped.
  return err ? exception::New("ErrPluginService", err) : nullptr;
}

}  // namespace

Result<json::Object> configServiceImpl::GetPerfPluginConfMap() {
  return ServiceRead(NewDal()->GetPerfPluginConfMap());
}

Result<json::Object> configServiceImpl::GetPerfPluginConfMap(const model::ConfigFileLock& held) {
  return ServiceRead(NewDal()->GetPerfPluginConfMap(held));
}

Error configServiceImpl::SetPerfPluginMap(const json::Object& conf) {
  return ServiceWrite(NewDal()->SetPerfPluginMap(conf));
}

Error configServiceImpl::SetPerfPluginMap(const model::ConfigFileLock& held,
                                          const json::Object& conf) {
  return ServiceWrite(NewDal()->SetPerfPluginMap(held, conf));
}

Result<std::unique_ptr<model::ConfigFileLock>> configServiceImpl::LockPerfPluginFile() {
  Result<std::unique_ptr<model::ConfigFileLock>> lock = NewDal()->LockPerfPluginFile();
  if (!lock.ok()) return Error(exception::New("ErrPluginService", lock.error()));
  return lock;
}

Error configServiceImpl::CheckPerfPluginMap(const json::Object& conf) {
  return NewDal()->CheckPerfPluginMap(conf);
}

std::shared_ptr<model::ConfigService> ConfigServiceFactoryImpl::GetConfigService(
    std::shared_ptr<model::ConfigServiceDependencies> deps) const {
  return std::make_shared<configServiceImpl>(std::move(deps), logging::logF().Get());
}

// Only the shared pointer is emptied; records already handed out stay alive through their own
// owners.
void TEST_ResetConfigCache() { sConfig().reset(); }

}  // namespace perfplugin::services
