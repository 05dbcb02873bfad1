// The five metric services and their factories.
//
// A service stands between a route handler and a collector: each operation
// builds a fresh collector through the dependency provider, asks it for its
// record tree and hands that record up unchanged. A collector error comes
// back as the coded error "ErrPluginService" wrapping it, with no record.
//
// A service holds only the provider, under its narrow view; it is built per
// request by its factory and keeps no other state and no logger. The
// factories have no state either.
#pragma once

#include <cstdint>
#include <memory>

#include "model/dependencies.h"
#include "model/layers.h"

namespace perfplugin::services {

class performanceMemoryServiceImpl final : public model::PerformanceMemoryService {
 public:
  explicit performanceMemoryServiceImpl(
      std::shared_ptr<model::PerformanceMemoryServiceDependencies> factory)
      : factory_(std::move(factory)) {}

  // A new memory collector's GetMemory.
  Result<model::Ref<performance::PerformanceMemory>> Process() override;

 private:
  const std::shared_ptr<model::PerformanceMemoryServiceDependencies> factory_;
};

class performanceNetworkServiceImpl final : public model::PerformanceNetworkService {
 public:
  explicit performanceNetworkServiceImpl(
      std::shared_ptr<model::PerformanceNetworkServiceDependencies> factory)
      : factory_(std::move(factory)) {}

  // A new network collector's GetNetwork; its error (the query's own error)
  // becomes the inner error.
  Result<model::Ref<performance::PerformanceNetwork>> Process() override;

 private:
  const std::shared_ptr<model::PerformanceNetworkServiceDependencies> factory_;
};

class performanceProcessServiceImpl final : public model::PerformanceProcessService {
 public:
  explicit performanceProcessServiceImpl(
      std::shared_ptr<model::PerformanceProcessServiceDependencies> factory)
      : factory_(std::move(factory)) {}

  // Takes the cached configuration record from a new configuration service
  // (its error value is ignored) and passes it to the process collector's
  // factory, which drops it: "maxProcess" limits nothing. Then a new process
  // collector's GetProcess.
  Result<model::Ref<performance::PerformanceProcesses>> Process() override;

 private:
  const std::shared_ptr<model::PerformanceProcessServiceDependencies> factory_;
};

class performanceProcessorServiceImpl final : public model::PerformanceProcessorService {
 public:
  explicit performanceProcessorServiceImpl(
      std::shared_ptr<model::PerformanceProcessorServiceDependencies> factory)
      : factory_(std::move(factory)) {}

  // A new processor collector's GetProcessorByIndex with `index` unchanged:
  // no range check here.
  Result<model::Ref<performance::PerformanceProcessors>> GetProcessorByIndex(
      std::int32_t index) override;
  // A new processor collector's GetProcessors.
  Result<model::Ref<performance::PerformanceProcessors>> Process() override;

 private:
  const std::shared_ptr<model::PerformanceProcessorServiceDependencies> factory_;
};

class performanceStorageServiceImpl final : public model::PerformanceStorageService {
 public:
  explicit performanceStorageServiceImpl(
      std::shared_ptr<model::PerformanceStorageServiceDependencies> factory)
      : factory_(std::move(factory)) {}

  // A new storage collector's GetStorage.
  Result<model::Ref<performance::PerformanceStorages>> Process() override;

 private:
  const std::shared_ptr<model::PerformanceStorageServiceDependencies> factory_;
};

// The factories: each returns a new service holding `deps`.
class PerformanceMemoryServiceFactoryImpl {
 public:
  std::shared_ptr<model::PerformanceMemoryService> GetPerformanceMemoryService(
      std::shared_ptr<model::PerformanceMemoryServiceDependencies> deps) const;
};

class PerformanceNetworkServiceFactoryImpl {
 public:
  std::shared_ptr<model::PerformanceNetworkService> GetPerformanceNetworkService(
      std::shared_ptr<model::PerformanceNetworkServiceDependencies> deps) const;
};

class PerformanceProcessServiceFactoryImpl {
 public:
  std::shared_ptr<model::PerformanceProcessService> GetPerformanceProcessService(
      std::shared_ptr<model::PerformanceProcessServiceDependencies> deps) const;
};

class PerformanceProcessorServiceFactoryImpl {
 public:
  std::shared_ptr<model::PerformanceProcessorService> GetPerformanceProcessorService(
      std::shared_ptr<model::PerformanceProcessorServiceDependencies> deps) const;
};

class PerformanceStorageServiceFactoryImpl {
 public:
  std::shared_ptr<model::PerformanceStorageService> GetPerformanceStorageService(
      std::shared_ptr<model::PerformanceStorageServiceDependencies> deps) const;
};

}  // namespace perfplugin::services
