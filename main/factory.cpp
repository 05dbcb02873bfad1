/*
 * Builds every object the program uses by creating a temporary module factory on each call and
 * forwarding the dependency pointers into it by move. Standard output gets special handling. It is
 * wrapped once in a writer that raises a file-local atomic flag on any non-empty write, and
 * StandardOutputWritten reads that flag. The wrapper is a function-local static and the flag is a
 * namespace-scope static, so every factory instance shares both, including a temporary factory()
 * built elsewhere. Only writes made through this wrapper are noted; writes made directly through
 * the plain standard-IO writer leave the flag untouched.
 */
#include "main/factory.h"

#include <atomic>

#include "dal/collector_factories.h"
#include "dal/config_dal.h"
#include "dal/performance_dal.h"
#include "msgl/listener.h"
#include "msgl/process_performance.h"
#include "pluginlib/clar/clar.h"
#include "pluginlib/env/env.h"
#include "pluginlib/json/json.h"
#include "pluginlib/plugin/protocol/http/server_http.h"
#include "pluginlib/pluginUtils/standard_io.h"
#include "pluginlib/procParser/proc_parser.h"
#include "services/config_service.h"
#include "services/metric_services.h"

namespace perfplugin::main {
namespace {

// Atomic, so the flag can be set and read from any thread without a data race. Nothing in this
// file ever stores false, so once it is set it stays set for the rest of the process.
std::atomic<bool> sWritten{false};

// Standard output, noting that something was written to it.
class watchedWriter final : public stream::Writer {
 public:
  // Keeps the real standard-output writer and forwards every call to it unchanged.
  explicit watchedWriter(std::shared_ptr<stream::Writer> out) : out_(std::move(out)) {}
  Error Write(std::string_view data) override {
    // The flag is raised before forwarding, so a write that then fails still counts as written. An
    // empty view does not raise it: Write("") leaves it false, while Write("\n") sets it.
    if (!data.empty()) sWritten.store(true);
    return out_->Write(data);
  }

 private:
  // Holding the shared pointer keeps the underlying writer alive for as long as the wrapper lives.
  const std::shared_ptr<stream::Writer> out_;
};

}  // namespace

// Reports whether any non-empty write has passed through the wrapper that GetWriter returns.
bool StandardOutputWritten() { return sWritten.load(); }

std::shared_ptr<model::ConfigDal> factory::GetConfigDal(
    std::shared_ptr<model::ConfigDalDependencies> deps) {
  // A fresh module factory is constructed for each call and discarded afterwards; `deps` is moved
  // into it, not copied.
  return dal::ConfigDalFactoryImpl().GetConfigDal(std::move(deps));
}

std::shared_ptr<model::ConfigService> factory::GetConfigService(
    std::shared_ptr<model::ConfigServiceDependencies> deps) {
  return services::ConfigServiceFactoryImpl().GetConfigService(std::move(deps));
}

std::shared_ptr<json::DeserializerJSON> factory::GetDeserializerJSON() {
  return json::FactoryJSONImpl().GetDeserializerJSON();
}

std::shared_ptr<env::Env> factory::GetEnv() { return env::FactoryEnvImpl().GetEnv(); }

std::shared_ptr<procParser::Parser> factory::GetParser() {
  return procParser::ParserFactoryImpl().GetParser();
}

std::shared_ptr<model::PerformanceDal> factory::GetPerformanceDal(
    std::shared_ptr<model::PerformanceDalDependencies> deps) {
  return dal::PerformanceDalFactoryImpl().GetPerformanceDal(std::move(deps));
}

std::shared_ptr<model::PerformanceMemoryDal> factory::GetPerformanceMemoryDal(
    std::shared_ptr<model::PerformanceMemoryDalDependencies> deps) {
  return dal::PerformanceMemoryDalFactoryImpl().GetPerformanceMemoryDal(std::move(deps));
}

std::shared_ptr<model::PerformanceMemoryService> factory::GetPerformanceMemoryService(
    std::shared_ptr<model::PerformanceMemoryServiceDependencies> deps) {
  return services::PerformanceMemoryServiceFactoryImpl().GetPerformanceMemoryService(
      std::move(deps));
}

std::shared_ptr<model::PerformanceNetworkDal> factory::GetPerformanceNetworkDal(
    std::shared_ptr<model::PerformanceNetworkDalDependencies> deps) {
  return dal::PerformanceNetworkDalFactoryImpl().GetPerformanceNetworkDal(std::move(deps));
}

std::shared_ptr<model::PerformanceNetworkService> factory::GetPerformanceNetworkService(
    std::shared_ptr<model::PerformanceNetworkServiceDependencies> deps) {
  return services::PerformanceNetworkServiceFactoryImpl().GetPerformanceNetworkService(
      std::move(deps));
}

std::shared_ptr<model::PerformanceProcessDal> factory::GetPerformanceProcessDal(
    std::shared_ptr<model::PerformanceProcessDalDependencies> deps,
    std::shared_ptr<const model::PerfPluginConfig> config) {
  // Together with GetProcessPerformance, this is one of only two getters that also takes the
  // configuration. It is passed through unchanged, and the tests pass nullptr here.
  return dal::PerformanceProcessDalFactoryImpl().GetPerformanceProcessDal(std::move(deps),
                                                                          std::move(config));
}

std::shared_ptr<model::PerformanceProcessService> factory::GetPerformanceProcessService(
    std::shared_ptr<model::PerformanceProcessServiceDependencies> deps) {
  return services::PerformanceProcessServiceFactoryImpl().GetPerformanceProcessService(
      std::move(deps));
}

std::shared_ptr<model::PerformanceProcessorDal> factory::GetPerformanceProcessorDal(
    std::shared_ptr<model::PerformanceProcessorDalDependencies> deps) {
  return dal::PerformanceProcessorDalFactoryImpl().GetPerformanceProcessorDal(std::move(deps));
}

std::shared_ptr<model::PerformanceProcessorService> factory::GetPerformanceProcessorService(
    std::shared_ptr<model::PerformanceProcessorServiceDependencies> deps) {
  return services::PerformanceProcessorServiceFactoryImpl().GetPerformanceProcessorService(
      std::move(deps));
}

std::shared_ptr<model::PerformanceStorageDal> factory::GetPerformanceStorageDal(
    std::shared_ptr<model::PerformanceStorageDalDependencies> deps) {
  return dal::PerformanceStorageDalFactoryImpl().GetPerformanceStorageDal(std::move(deps));
}

std::shared_ptr<model::PerformanceStorageService> factory::GetPerformanceStorageService(
    std::shared_ptr<model::PerformanceStorageServiceDependencies> deps) {
  return services::PerformanceStorageServiceFactoryImpl().GetPerformanceStorageService(
      std::move(deps));
}

std::shared_ptr<model::ProcessPerformance> factory::GetProcessPerformance(
    std::shared_ptr<model::PerformanceServiceDependencies> deps,
    std::shared_ptr<const model::PerfPluginConfig> config) {
  // Both `deps` and `config` go to the message-layer factory as given.
  return msgl::ProcessPerformanceFactoryImpl().GetProcessPerformance(std::move(deps),
                                                                     std::move(config));
}

std::shared_ptr<stream::Reader> factory::GetReader() {
  // Returns the standard-IO reader without wrapping it, unlike GetWriter; the tests expect the
  // very same pointer as a direct StandardIOReaderImpl call.
  return pluginUtils::StandardIOReaderImpl().GetReader();
}

std::shared_ptr<json::SerializerJSON> factory::GetSerializerJSON() {
  return json::FactoryJSONImpl().GetSerializerJSON();
}

std::shared_ptr<protocol::Server> factory::GetServer(std::shared_ptr<stream::Reader> req,
                                                     std::shared_ptr<stream::Writer> res) {
  // Uses the reader and writer exactly as given. Writes from the server are noted by
  // StandardOutputWritten only if `res` came from GetWriter.
  return http::ServerHTTPFactory().GetServer(std::move(req), std::move(res));
}

std::shared_ptr<clar::ServiceInit> factory::GetServiceInit() {
  return clar::ServiceInitFactoryImpl().GetServiceInit();
}

std::shared_ptr<stream::Writer> factory::GetWriter() {
  // The local static is initialised once, thread-safely, on the first call. From then on every
  // factory instance returns this same wrapper.
  static const std::shared_ptr<stream::Writer> out =
      std::make_shared<watchedWriter>(pluginUtils::StandardIOWriterImpl().GetWriter());
  return out;
}

std::shared_ptr<model::PerformanceListener> factory::GetPerformanceListener(
    std::shared_ptr<model::PerformanceServiceDependencies> deps) {
  // This getter is not an override of the dependencies interface. The caller supplies `deps`,
  // which is usually the provider itself.
  return msgl::PerformanceListenerFactory().GetPerformanceListener(std::move(deps));
}

}  // namespace perfplugin::main
