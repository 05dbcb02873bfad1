/*
 * Each factory method ignores its arguments and returns a newly made collector, passing the
 * concrete type's constructor a logger fetched from logging::logF() during that call. None of the
 * factories stores anything, so two calls never share a collector or a logger, and a change to the
 * logging settings between two calls reaches only the collector built after it.
 */
#include "dal/collector_factories.h"

#include "dal/net/network_dal.h"
#include "dal/process/proc_wmi_dal.h"
#include "dal/win/memory_dal.h"
#include "dal/win/processors_dal.h"
#include "dal/win/storage_dal.h"
#include "pluginlib/logging/logging.h"

namespace perfplugin::dal {

std::shared_ptr<model::PerformanceMemoryDal>
PerformanceMemoryDalFactoryImpl::GetPerformanceMemoryDal(
    std::shared_ptr<model::PerformanceMemoryDalDependencies>) const {
  return std::make_shared<win::MemoryDalImpl>(logging::logF().Get());
}

std::shared_ptr<model::PerformanceNetworkDal>
PerformanceNetworkDalFactoryImpl::GetPerformanceNetworkDal(
    std::shared_ptr<model::PerformanceNetworkDalDependencies>) const {
  return std::make_shared<net::NetworkDalImpl>(logging::logF().Get());
}

std::shared_ptr<model::PerformanceProcessDal>
PerformanceProcessDalFactoryImpl::GetPerformanceProcessDal(
    std::shared_ptr<model::PerformanceProcessDalDependencies>,
    std::shared_ptr<const model::PerfPluginConfig>) const {
  // The configuration parameter has no name and is never read, so ProcWMIDalImpl has no way to
  // learn MaxProcess.
  return std::make_shared<process::ProcWMIDalImpl>(logging::logF().Get());
}

std::shared_ptr<model::PerformanceProcessorDal>
PerformanceProcessorDalFactoryImpl::GetPerformanceProcessorDal(
    std::shared_ptr<model::PerformanceProcessorDalDependencies>) const {
  return std::make_shared<win::ProcessorsDalImpl>(logging::logF().Get());
}

std::shared_ptr<model::PerformanceStorageDal>
PerformanceStorageDalFactoryImpl::GetPerformanceStorageDal(
    std::shared_ptr<model::PerformanceStorageDalDependencies>) const {
  return std::make_shared<win::StorageDal>(logging::logF().Get());
}

}  // namespace perfplugin::dal
