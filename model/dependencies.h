// Dependency views: the narrow interfaces through which each layer obtains
// the objects it works with from the one dependency provider.
//
// PerformanceServiceDependencies lists every getter of the provider. Each
// other view is a subset of it, and the views derive from one another along
// the subset relation (virtually, so the provider is one object however it is
// reached). Every conversion a consumer makes when it hands the provider on
// is therefore an implicit upcast of the shared pointer:
//
//   PerformanceServiceDependencies -> every view
//   ConfigServiceDependencies      -> ConfigDalDependencies
//   <Metric>ServiceDependencies    -> <Metric>DalDependencies
//   PerformanceProcessServiceDependencies
//                                  -> ConfigServiceDependencies
//                                  -> PerformanceProcessDalDependencies
//
// A view that reaches one getter through two bases declares it again, so
// calls through that view are unambiguous. Getters that build objects return
// a new one on every call; GetServiceInit, GetReader and GetWriter hand out
// the process-wide ones.
#pragma once

#include <memory>

namespace perfplugin {
namespace clar { class ServiceInit; }
namespace env { class Env; }
namespace json { class DeserializerJSON; class SerializerJSON; }
namespace procParser { class Parser; }
namespace protocol { class Server; }
namespace stream { class Reader; class Writer; }
}  // namespace perfplugin

namespace perfplugin::model {

class ConfigDal;
class ConfigService;
class PerformanceDal;
class ProcessPerformance;
class PerformanceMemoryDal;
class PerformanceNetworkDal;
class PerformanceProcessDal;
class PerformanceProcessorDal;
class PerformanceStorageDal;
class PerformanceMemoryService;
class PerformanceNetworkService;
class PerformanceProcessService;
class PerformanceProcessorService;
class PerformanceStorageService;
struct PerfPluginConfig;

class ConfigDalDependencies {
 public:
  virtual ~ConfigDalDependencies() = default;
  virtual std::shared_ptr<json::DeserializerJSON> GetDeserializerJSON() = 0;
  virtual std::shared_ptr<env::Env> GetEnv() = 0;
  virtual std::shared_ptr<json::SerializerJSON> GetSerializerJSON() = 0;
  virtual std::shared_ptr<clar::ServiceInit> GetServiceInit() = 0;
};

class ConfigServiceDependencies : public virtual ConfigDalDependencies {
 public:
  virtual std::shared_ptr<ConfigDal> GetConfigDal(
      std::shared_ptr<ConfigDalDependencies> deps) = 0;
};

class PerformanceDalDependencies {
 public:
  virtual ~PerformanceDalDependencies() = default;
  virtual std::shared_ptr<json::DeserializerJSON> GetDeserializerJSON() = 0;
  virtual std::shared_ptr<stream::Reader> GetReader() = 0;
  virtual std::shared_ptr<json::SerializerJSON> GetSerializerJSON() = 0;
  virtual std::shared_ptr<stream::Writer> GetWriter() = 0;
};

// The five collector views: each holds GetEnv and GetParser only.
#define PERFPLUGIN_COLLECTOR_VIEW(View)                              \
  class View {                                                       \
   public:                                                           \
    virtual ~View() = default;                                       \
    virtual std::shared_ptr<env::Env> GetEnv() = 0;                  \
    virtual std::shared_ptr<procParser::Parser> GetParser() = 0;     \
  }
PERFPLUGIN_COLLECTOR_VIEW(PerformanceMemoryDalDependencies);
PERFPLUGIN_COLLECTOR_VIEW(PerformanceNetworkDalDependencies);
PERFPLUGIN_COLLECTOR_VIEW(PerformanceProcessorDalDependencies);
PERFPLUGIN_COLLECTOR_VIEW(PerformanceStorageDalDependencies);
PERFPLUGIN_COLLECTOR_VIEW(PerformanceProcessDalDependencies);
#undef PERFPLUGIN_COLLECTOR_VIEW

class PerformanceMemoryServiceDependencies
    : public virtual PerformanceMemoryDalDependencies {
 public:
  virtual std::shared_ptr<PerformanceMemoryDal> GetPerformanceMemoryDal(
      std::shared_ptr<PerformanceMemoryDalDependencies> deps) = 0;
};

class PerformanceNetworkServiceDependencies
    : public virtual PerformanceNetworkDalDependencies {
 public:
  virtual std::shared_ptr<PerformanceNetworkDal> GetPerformanceNetworkDal(
      std::shared_ptr<PerformanceNetworkDalDependencies> deps) = 0;
};

class PerformanceProcessorServiceDependencies
    : public virtual PerformanceProcessorDalDependencies {
 public:
  virtual std::shared_ptr<PerformanceProcessorDal> GetPerformanceProcessorDal(
      std::shared_ptr<PerformanceProcessorDalDependencies> deps) = 0;
};

class PerformanceStorageServiceDependencies
    : public virtual PerformanceStorageDalDependencies {
 public:
  virtual std::shared_ptr<PerformanceStorageDal> GetPerformanceStorageDal(
      std::shared_ptr<PerformanceStorageDalDependencies> deps) = 0;
};

class PerformanceProcessServiceDependencies
    : public virtual ConfigServiceDependencies,
      public virtual PerformanceProcessDalDependencies {
 public:
  std::shared_ptr<env::Env> GetEnv() override = 0;
  virtual std::shared_ptr<ConfigService> GetConfigService(
      std::shared_ptr<ConfigServiceDependencies> deps) = 0;
  virtual std::shared_ptr<PerformanceProcessDal> GetPerformanceProcessDal(
      std::shared_ptr<PerformanceProcessDalDependencies> deps,
      std::shared_ptr<const PerfPluginConfig> config) = 0;
};

// Every getter of the provider, in slot order.
class PerformanceServiceDependencies
    : public virtual PerformanceProcessServiceDependencies,
      public virtual PerformanceDalDependencies,
      public virtual PerformanceMemoryServiceDependencies,
      public virtual PerformanceNetworkServiceDependencies,
      public virtual PerformanceProcessorServiceDependencies,
      public virtual PerformanceStorageServiceDependencies {
 public:
  std::shared_ptr<ConfigDal> GetConfigDal(
      std::shared_ptr<ConfigDalDependencies> deps) override = 0;
  std::shared_ptr<ConfigService> GetConfigService(
      std::shared_ptr<ConfigServiceDependencies> deps) override = 0;
  std::shared_ptr<json::DeserializerJSON> GetDeserializerJSON() override = 0;
  std::shared_ptr<env::Env> GetEnv() override = 0;
  std::shared_ptr<procParser::Parser> GetParser() override = 0;
  virtual std::shared_ptr<PerformanceDal> GetPerformanceDal(
      std::shared_ptr<PerformanceDalDependencies> deps) = 0;
  std::shared_ptr<PerformanceMemoryDal> GetPerformanceMemoryDal(
      std::shared_ptr<PerformanceMemoryDalDependencies> deps) override = 0;
  virtual std::shared_ptr<PerformanceMemoryService> GetPerformanceMemoryService(
      std::shared_ptr<PerformanceMemoryServiceDependencies> deps) = 0;
  std::shared_ptr<PerformanceNetworkDal> GetPerformanceNetworkDal(
      std::shared_ptr<PerformanceNetworkDalDependencies> deps) override = 0;
  virtual std::shared_ptr<PerformanceNetworkService> GetPerformanceNetworkService(
      std::shared_ptr<PerformanceNetworkServiceDependencies> deps) = 0;
  std::shared_ptr<PerformanceProcessDal> GetPerformanceProcessDal(
      std::shared_ptr<PerformanceProcessDalDependencies> deps,
      std::shared_ptr<const PerfPluginConfig> config) override = 0;
  virtual std::shared_ptr<PerformanceProcessService> GetPerformanceProcessService(
      std::shared_ptr<PerformanceProcessServiceDependencies> deps) = 0;
  std::shared_ptr<PerformanceProcessorDal> GetPerformanceProcessorDal(
      std::shared_ptr<PerformanceProcessorDalDependencies> deps) override = 0;
  virtual std::shared_ptr<PerformanceProcessorService> GetPerformanceProcessorService(
      std::shared_ptr<PerformanceProcessorServiceDependencies> deps) = 0;
  std::shared_ptr<PerformanceStorageDal> GetPerformanceStorageDal(
      std::shared_ptr<PerformanceStorageDalDependencies> deps) override = 0;
  virtual std::shared_ptr<PerformanceStorageService> GetPerformanceStorageService(
      std::shared_ptr<PerformanceStorageServiceDependencies> deps) = 0;
  virtual std::shared_ptr<ProcessPerformance> GetProcessPerformance(
      std::shared_ptr<PerformanceServiceDependencies> deps,
      std::shared_ptr<const PerfPluginConfig> config) = 0;
  std::shared_ptr<stream::Reader> GetReader() override = 0;
  std::shared_ptr<json::SerializerJSON> GetSerializerJSON() override = 0;
  virtual std::shared_ptr<protocol::Server> GetServer(
      std::shared_ptr<stream::Reader> req, std::shared_ptr<stream::Writer> res) = 0;
  std::shared_ptr<clar::ServiceInit> GetServiceInit() override = 0;
  std::shared_ptr<stream::Writer> GetWriter() override = 0;
};

}  // namespace perfplugin::model
