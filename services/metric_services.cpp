/*
 * Implements the five metric services. Each operation asks the dependency provider for a new
 * collector, passing the provider itself as the collector's dependencies, then calls one collector
 * method. It returns either that method's record as the same reference, or an "ErrPluginService"
 * error built by Wrap around the collector's error. The process service first takes the
 * configuration record from a new configuration service and hands it to its collector's factory.
 * The factories only construct a service around the provider they receive.
 */
#include "services/metric_services.h"

#include "model/config.h"
#include "pluginlib/exception/exception.h"

namespace perfplugin::services {
namespace {

// The collector's answer unchanged, or "ErrPluginService" around its error.
template <typename T>
Result<model::Ref<T>> Wrap(Result<model::Ref<T>> answer) {
  // The wrapper carries no data and keeps the collector's error, coded or plain, as its inner
  // error.
  if (!answer.ok()) return Error(exception::New("ErrPluginService", answer.error()));
  return answer;
}

}  // namespace

Result<model::Ref<performance::PerformanceMemory>> performanceMemoryServiceImpl::Process() {
  // factory_ is handed to the collector factory as the collector's own dependencies, so the
  // collector sees the same provider under its narrower interface.
  return Wrap(factory_->GetPerformanceMemoryDal(factory_)->GetMemory());
}

Result<model::Ref<performance::PerformanceNetwork>> performanceNetworkServiceImpl::Process() {
  return Wrap(factory_->GetPerformanceNetworkDal(factory_)->GetNetwork());
}

Result<model::Ref<performance::PerformanceProcesses>> performanceProcessServiceImpl::Process() {
  // The record is always cached by now (the listener loaded it at start-up),
  // so this neither reads the file nor logs.
  std::shared_ptr<const model::PerfPluginConfig> config =
      factory_->GetConfigService(factory_)->GetPerfPluginConfig().config;
  return Wrap(factory_->GetPerformanceProcessDal(factory_, std::move(config))->GetProcess());
}

Result<model::Ref<performance::PerformanceProcessors>>
performanceProcessorServiceImpl::GetProcessorByIndex(std::int32_t index) {
  // index passes through untouched; any decision about its range belongs to the collector.
  return Wrap(factory_->GetPerformanceProcessorDal(factory_)->GetProcessorByIndex(index));
}

Result<model::Ref<performance::PerformanceProcessors>> performanceProcessorServiceImpl::Process() {
  return Wrap(factory_->GetPerformanceProcessorDal(factory_)->GetProcessors());
}

Result<model::Ref<performance::PerformanceStorages>> performanceStorageServiceImpl::Process() {
  return Wrap(factory_->GetPerformanceStorageDal(factory_)->GetStorage());
}

std::shared_ptr<model::PerformanceMemoryService>
PerformanceMemoryServiceFactoryImpl::GetPerformanceMemoryService(
    std::shared_ptr<model::PerformanceMemoryServiceDependencies> deps) const {
  // Each call constructs a new service; services share nothing but the provider.
  return std::make_shared<performanceMemoryServiceImpl>(std::move(deps));
}

std::shared_ptr<model::PerformanceNetworkService>
PerformanceNetworkServiceFactoryImpl::GetPerformanceNetworkService(
    std::shared_ptr<model::PerformanceNetworkServiceDependencies> deps) const {
  return std::make_shared<performanceNetworkServiceImpl>(std::move(deps));
}

std::shared_ptr<model::PerformanceProcessService>
PerformanceProcessServiceFactoryImpl::GetPerformanceProcessService(
    std::shared_ptr<model::PerformanceProcessServiceDependencies> deps) const {
  return std::make_shared<performanceProcessServiceImpl>(std::move(deps));
}

std::shared_ptr<model::PerformanceProcessorService>
PerformanceProcessorServiceFactoryImpl::GetPerformanceProcessorService(
    std::shared_ptr<model::PerformanceProcessorServiceDependencies> deps) const {
  return std::make_shared<performanceProcessorServiceImpl>(std::move(deps));
}

std::shared_ptr<model::PerformanceStorageService>
PerformanceStorageServiceFactoryImpl::GetPerformanceStorageService(
    std::shared_ptr<model::PerformanceStorageServiceDependencies> deps) const {
  return std::make_shared<performanceStorageServiceImpl>(std::move(deps));
}

}  // namespace perfplugin::services
