// The dependency provider: the one object through which every layer obtains
// the objects it works with.
//
// factory holds no state. It combines the stateless factories of every
// module and hands out their products through the getters of
// model::PerformanceServiceDependencies (and so through every narrow view).
// Every getter builds a new object on each call, except GetServiceInit (the
// process's one command-line settings object) and GetReader and GetWriter
// (the process's standard input and standard output). Getters that hand out
// an object with a logger take a new logger from logging::logF() at the
// moment of the call.
//
// Start-up makes one provider and hands it, as a shared pointer, to the
// listener factory; consumers pass it on under the views they hold.
#pragma once

#include <memory>

#include "model/config.h"
#include "model/dependencies.h"
#include "model/layers.h"

namespace perfplugin::main {

class factory final : public model::PerformanceServiceDependencies {
 public:
  std::shared_ptr<model::ConfigDal> GetConfigDal(
      std::shared_ptr<model::ConfigDalDependencies> deps) override;
  std::shared_ptr<model::ConfigService> GetConfigService(
      std::shared_ptr<model::ConfigServiceDependencies> deps) override;
  std::shared_ptr<json::DeserializerJSON> GetDeserializerJSON() override;
  // Never called by the system.
  std::shared_ptr<env::Env> GetEnv() override;
  // Never called by the system.
  std::shared_ptr<procParser::Parser> GetParser() override;
  std::shared_ptr<model::PerformanceDal> GetPerformanceDal(
      std::shared_ptr<model::PerformanceDalDependencies> deps) override;
  std::shared_ptr<model::PerformanceMemoryDal> GetPerformanceMemoryDal(
      std::shared_ptr<model::PerformanceMemoryDalDependencies> deps) override;
  std::shared_ptr<model::PerformanceMemoryService> GetPerformanceMemoryService(
      std::shared_ptr<model::PerformanceMemoryServiceDependencies> deps) override;
  std::shared_ptr<model::PerformanceNetworkDal> GetPerformanceNetworkDal(
      std::shared_ptr<model::PerformanceNetworkDalDependencies> deps) override;
  std::shared_ptr<model::PerformanceNetworkService> GetPerformanceNetworkService(
      std::shared_ptr<model::PerformanceNetworkServiceDependencies> deps) override;
  std::shared_ptr<model::PerformanceProcessDal> GetPerformanceProcessDal(
      std::shared_ptr<model::PerformanceProcessDalDependencies> deps,
      std::shared_ptr<const model::PerfPluginConfig> config) override;
  std::shared_ptr<model::PerformanceProcessService> GetPerformanceProcessService(
      std::shared_ptr<model::PerformanceProcessServiceDependencies> deps) override;
  std::shared_ptr<model::PerformanceProcessorDal> GetPerformanceProcessorDal(
      std::shared_ptr<model::PerformanceProcessorDalDependencies> deps) override;
  std::shared_ptr<model::PerformanceProcessorService> GetPerformanceProcessorService(
      std::shared_ptr<model::PerformanceProcessorServiceDependencies> deps) override;
  std::shared_ptr<model::PerformanceStorageDal> GetPerformanceStorageDal(
      std::shared_ptr<model::PerformanceStorageDalDependencies> deps) override;
  std::shared_ptr<model::PerformanceStorageService> GetPerformanceStorageService(
      std::shared_ptr<model::PerformanceStorageServiceDependencies> deps) override;
  std::shared_ptr<model::ProcessPerformance> GetProcessPerformance(
      std::shared_ptr<model::PerformanceServiceDependencies> deps,
      std::shared_ptr<const model::PerfPluginConfig> config) override;
  // The process's standard input, the same object on every call.
  std::shared_ptr<stream::Reader> GetReader() override;
  std::shared_ptr<json::SerializerJSON> GetSerializerJSON() override;
  // A new server over `req` and `res`, with no routes.
  std::shared_ptr<protocol::Server> GetServer(std::shared_ptr<stream::Reader> req,
                                              std::shared_ptr<stream::Writer> res) override;
  // The process's one command-line settings object.
  std::shared_ptr<clar::ServiceInit> GetServiceInit() override;
  // The process's standard output, the same object on every call.
  std::shared_ptr<stream::Writer> GetWriter() override;

  // The listener, built by the listener factory: this loads the
  // configuration and updates the logger factory.
  std::shared_ptr<model::PerformanceListener> GetPerformanceListener(
      std::shared_ptr<model::PerformanceServiceDependencies> deps);
};

// StandardOutputWritten()
//
// Whether any byte has been written through GetWriter's standard output in
// this run. The last catch of start-up asks it, so that it never writes a
// second response after a first one was begun.
bool StandardOutputWritten();

}  // namespace perfplugin::main
