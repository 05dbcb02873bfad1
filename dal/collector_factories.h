// The collector factories: each builds a new collector holding a new logger
// from the process-wide logger factory, taken at the moment of the call, so
// the collector logs with the settings in force then (during a request, the
// configured ones). None keeps or uses the provider view it is given.
#pragma once

#include <memory>

#include "model/config.h"
#include "model/dependencies.h"
#include "model/layers.h"

namespace perfplugin::dal {

class PerformanceMemoryDalFactoryImpl {
 public:
  // A new win::MemoryDalImpl.
  std::shared_ptr<model::PerformanceMemoryDal> GetPerformanceMemoryDal(
      std::shared_ptr<model::PerformanceMemoryDalDependencies> deps) const;
};

class PerformanceNetworkDalFactoryImpl {
 public:
  // A new net::NetworkDalImpl.
  std::shared_ptr<model::PerformanceNetworkDal> GetPerformanceNetworkDal(
      std::shared_ptr<model::PerformanceNetworkDalDependencies> deps) const;
};

class PerformanceProcessDalFactoryImpl {
 public:
  // A new process::ProcWMIDalImpl. The configuration record is dropped:
  // "maxProcess" limits nothing, every process is listed.
  std::shared_ptr<model::PerformanceProcessDal> GetPerformanceProcessDal(
      std::shared_ptr<model::PerformanceProcessDalDependencies> deps,
      std::shared_ptr<const model::PerfPluginConfig> config) const;
};

class PerformanceProcessorDalFactoryImpl {
 public:
  // A new win::ProcessorsDalImpl.
  std::shared_ptr<model::PerformanceProcessorDal> GetPerformanceProcessorDal(
      std::shared_ptr<model::PerformanceProcessorDalDependencies> deps) const;
};

class PerformanceStorageDalFactoryImpl {
 public:
  // A new win::StorageDal.
  std::shared_ptr<model::PerformanceStorageDal> GetPerformanceStorageDal(
      std::shared_ptr<model::PerformanceStorageDalDependencies> deps) const;
};

}  // namespace perfplugin::dal
