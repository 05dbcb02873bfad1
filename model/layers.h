// The layer interfaces: listener, route handlers, configuration service and
// file access, record serialiser, the five metric services and the five
// collectors. Each has exactly one implementation, built by a stateless
// factory of the dependency provider.
//
// Every operation returns its result together with an error: on success the
// result is present and the error null; on failure the error is present and
// the result absent. The one exception is ConfigService::GetPerfPluginConfig,
// which hands back its fallback record together with the error. A record
// returned by reference belongs to the caller; the callee keeps no reference
// to it.
//
// The five collector interfaces (the *Dal interfaces of the metrics) are the
// seam between the plugin core and the metric collectors.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "model/config.h"
#include "pluginlib/exception/error.h"
#include "pluginlib/json/json.h"
#include "resourceModel/performance/performance.h"

namespace perfplugin::protocol {
struct Request;
struct Response;
}  // namespace perfplugin::protocol

namespace perfplugin::model {

template <typename T>
using Ref = std::shared_ptr<T>;

// The listener: reads the run's one request, answers it, returns the error
// that was answered (null when the handler's response was sent).
class PerformanceListener {
 public:
  virtual ~PerformanceListener() = default;
  [[nodiscard]] virtual Error Process() = 0;
};

// The route handlers; each returns the response (absent on error) or an error.
class ProcessPerformance {
 public:
  virtual ~ProcessPerformance() = default;
  using Answer = Result<Ref<protocol::Response>>;
  virtual Answer PerformanceCollection(Ref<protocol::Request> req) = 0;
  virtual Answer ProcessConfiguration(Ref<protocol::Request> req) = 0;
  virtual Answer ProcessMemory(Ref<protocol::Request> req) = 0;
  virtual Answer ProcessNetwork(Ref<protocol::Request> req) = 0;
  virtual Answer ProcessProcess(Ref<protocol::Request> req) = 0;
  virtual Answer ProcessProcessor(Ref<protocol::Request> req) = 0;
  virtual Answer ProcessStorage(Ref<protocol::Request> req) = 0;
  virtual Answer ProcessorIndex(Ref<protocol::Request> req) = 0;
};

// The configuration record together with the error of reading it: the
// fallback record comes back with an error when the file cannot be read.
// The record is the one cached for the run: every holder only reads it.
struct PerfPluginConfigResult {
  Ref<const PerfPluginConfig> config;
  Error err;
};

// An exclusive hold on the configuration file against other processes that
// update it; given up when destroyed. Reading, merging and rewriting the file
// under one hold makes concurrent updates land one after the other.
//
// The hold is on one file, not on one of its names: File() is the configured
// path resolved once (symbolic links followed, made absolute), so every name
// of the file shares one lock, and the update reads and replaces that file.
class ConfigFileLock {
 public:
  virtual ~ConfigFileLock() = default;
  virtual const std::string& File() const = 0;
};

class ConfigService {
 public:
  virtual ~ConfigService() = default;
  virtual Result<json::Object> GetPerfPluginConfMap() = 0;
  virtual PerfPluginConfigResult GetPerfPluginConfig() = 0;
  [[nodiscard]] virtual Error SetPerfPluginMap(const json::Object& conf) = 0;
  // Waits for the exclusive hold on the configuration file; never null when
  // it succeeds.
  virtual Result<std::unique_ptr<ConfigFileLock>> LockPerfPluginFile() = 0;
  // The generic read and the write of the held file.
  virtual Result<json::Object> GetPerfPluginConfMap(const ConfigFileLock& held) = 0;
  [[nodiscard]] virtual Error SetPerfPluginMap(const ConfigFileLock& held,
                                               const json::Object& conf) = 0;
  // The typed read's error for `conf` taken as the file's content; null when
  // the typed read would accept it.
  [[nodiscard]] virtual Error CheckPerfPluginMap(const json::Object& conf) = 0;
};

class ConfigDal {
 public:
  virtual ~ConfigDal() = default;
  virtual Result<Ref<PerfPluginConfig>> GetPerfPluginConf() = 0;
  virtual Result<json::Object> GetPerfPluginConfMap() = 0;
  [[nodiscard]] virtual Error SetPerfPluginMap(const json::Object& conf) = 0;
  virtual Result<std::unique_ptr<ConfigFileLock>> LockPerfPluginFile() = 0;
  virtual Result<json::Object> GetPerfPluginConfMap(const ConfigFileLock& held) = 0;
  [[nodiscard]] virtual Error SetPerfPluginMap(const ConfigFileLock& held,
                                               const json::Object& conf) = 0;
  [[nodiscard]] virtual Error CheckPerfPluginMap(const json::Object& conf) = 0;
};

// The record serialiser: any value to its JSON text.
class PerformanceDal {
 public:
  virtual ~PerformanceDal() = default;
  virtual Result<std::string> SerializeObject(const json::AnyValue& v) = 0;
};

class PerformanceMemoryService {
 public:
  virtual ~PerformanceMemoryService() = default;
  virtual Result<Ref<performance::PerformanceMemory>> Process() = 0;
};

class PerformanceNetworkService {
 public:
  virtual ~PerformanceNetworkService() = default;
  virtual Result<Ref<performance::PerformanceNetwork>> Process() = 0;
};

class PerformanceProcessService {
 public:
  virtual ~PerformanceProcessService() = default;
  virtual Result<Ref<performance::PerformanceProcesses>> Process() = 0;
};

class PerformanceStorageService {
 public:
  virtual ~PerformanceStorageService() = default;
  virtual Result<Ref<performance::PerformanceStorages>> Process() = 0;
};

class PerformanceProcessorService {
 public:
  virtual ~PerformanceProcessorService() = default;
  virtual Result<Ref<performance::PerformanceProcessors>> GetProcessorByIndex(
      std::int32_t index) = 0;
  virtual Result<Ref<performance::PerformanceProcessors>> Process() = 0;
};

class PerformanceMemoryDal {
 public:
  virtual ~PerformanceMemoryDal() = default;
  virtual Result<Ref<performance::PerformanceMemory>> GetMemory() = 0;
};

class PerformanceNetworkDal {
 public:
  virtual ~PerformanceNetworkDal() = default;
  virtual Result<Ref<performance::PerformanceNetwork>> GetNetwork() = 0;
};

class PerformanceProcessDal {
 public:
  virtual ~PerformanceProcessDal() = default;
  virtual Result<Ref<performance::PerformanceProcesses>> GetProcess() = 0;
};

class PerformanceStorageDal {
 public:
  virtual ~PerformanceStorageDal() = default;
  virtual Result<Ref<performance::PerformanceStorages>> GetStorage() = 0;
};

class PerformanceProcessorDal {
 public:
  virtual ~PerformanceProcessorDal() = default;
  virtual Result<Ref<performance::PerformanceProcessors>> GetProcessorByIndex(
      std::int32_t index) = 0;
  virtual Result<Ref<performance::PerformanceProcessors>> GetProcessors() = 0;
};

}  // namespace perfplugin::model
