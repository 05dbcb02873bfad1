#include "pluginlib/clar/clar.h"

#include <utility>

namespace perfplugin::clar {
namespace {

// Overwrites *path with the argument at `index` when there is a non-empty one.
void TakeArgument(const std::vector<std::string>& args, std::int32_t index, std::string* path) {
  if (index < 0 || static_cast<std::size_t>(index) >= args.size()) return;
  if (!args[static_cast<std::size_t>(index)].empty()) *path = args[static_cast<std::size_t>(index)];
}

}  // namespace

void serviceInit::SetupOsArgs(std::string defaultConfig, std::string defaultLog,
                              const std::vector<std::string>& args, std::int32_t configIdex,
                              std::int32_t logIndex) {
  configFilePath_ = std::move(defaultConfig);
  logFilePath_ = std::move(defaultLog);
  configIndex_ = configIdex;
  logIndex_ = logIndex;
  TakeArgument(args, configIndex_, &configFilePath_);  // setupConfigFile
  TakeArgument(args, logIndex_, &logFilePath_);        // setupLogFile
}

std::shared_ptr<ServiceInit> ServiceInitFactoryImpl::GetServiceInit() const {
  // serviceInitSingleton: made on first use, shared by every caller until the
  // program ends.
  static const std::shared_ptr<ServiceInit> serviceInitSingleton = std::make_shared<serviceInit>();
  return serviceInitSingleton;
}

}  // namespace perfplugin::clar
