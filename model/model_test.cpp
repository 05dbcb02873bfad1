#include <gtest/gtest.h>

#include <memory>
#include <type_traits>

#include "model/dependencies.h"
#include "model/layers.h"

namespace perfplugin::model {
namespace {

template <typename From, typename To>
constexpr bool kUpcast = std::is_convertible_v<std::shared_ptr<From>, std::shared_ptr<To>> &&
                         std::is_base_of_v<To, From>;

// Every conversion a consumer makes when it hands the provider on.
// Listener factory and route handlers: from the full provider view.
static_assert(kUpcast<PerformanceServiceDependencies, ConfigServiceDependencies>);
static_assert(kUpcast<PerformanceServiceDependencies, PerformanceDalDependencies>);
static_assert(kUpcast<PerformanceServiceDependencies, PerformanceMemoryServiceDependencies>);
static_assert(kUpcast<PerformanceServiceDependencies, PerformanceNetworkServiceDependencies>);
static_assert(kUpcast<PerformanceServiceDependencies, PerformanceProcessorServiceDependencies>);
static_assert(kUpcast<PerformanceServiceDependencies, PerformanceStorageServiceDependencies>);
static_assert(kUpcast<PerformanceServiceDependencies, PerformanceProcessServiceDependencies>);
// Configuration service to its file access.
static_assert(kUpcast<ConfigServiceDependencies, ConfigDalDependencies>);
// Metric services to their collectors; the process service also to the
// configuration service.
static_assert(kUpcast<PerformanceMemoryServiceDependencies, PerformanceMemoryDalDependencies>);
static_assert(kUpcast<PerformanceNetworkServiceDependencies, PerformanceNetworkDalDependencies>);
static_assert(
    kUpcast<PerformanceProcessorServiceDependencies, PerformanceProcessorDalDependencies>);
static_assert(kUpcast<PerformanceStorageServiceDependencies, PerformanceStorageDalDependencies>);
static_assert(kUpcast<PerformanceProcessServiceDependencies, PerformanceProcessDalDependencies>);
static_assert(kUpcast<PerformanceProcessServiceDependencies, ConfigServiceDependencies>);
// The views are no wider than they should be.
static_assert(!std::is_base_of_v<ConfigServiceDependencies, PerformanceMemoryServiceDependencies>);
static_assert(!std::is_base_of_v<PerformanceDalDependencies, ConfigServiceDependencies>);

// A provider that records which object each getter was handed.
class Provider final : public PerformanceServiceDependencies {
 public:
  const void* last = nullptr;
  template <typename V>
  void Seen(const std::shared_ptr<V>& v) {
    last = dynamic_cast<const void*>(v.get());
  }

  std::shared_ptr<ConfigDal> GetConfigDal(std::shared_ptr<ConfigDalDependencies> d) override {
    Seen(d);
    return nullptr;
  }
  std::shared_ptr<ConfigService> GetConfigService(
      std::shared_ptr<ConfigServiceDependencies> d) override {
    Seen(d);
    return nullptr;
  }
  std::shared_ptr<json::DeserializerJSON> GetDeserializerJSON() override { return nullptr; }
  std::shared_ptr<env::Env> GetEnv() override {
    ++env_calls;
    return nullptr;
  }
  std::shared_ptr<procParser::Parser> GetParser() override { return nullptr; }
  std::shared_ptr<PerformanceDal> GetPerformanceDal(
      std::shared_ptr<PerformanceDalDependencies> d) override {
    Seen(d);
    return nullptr;
  }
  std::shared_ptr<PerformanceMemoryDal> GetPerformanceMemoryDal(
      std::shared_ptr<PerformanceMemoryDalDependencies> d) override {
    Seen(d);
    return nullptr;
  }
  std::shared_ptr<PerformanceMemoryService> GetPerformanceMemoryService(
      std::shared_ptr<PerformanceMemoryServiceDependencies> d) override {
    Seen(d);
    return nullptr;
  }
  std::shared_ptr<PerformanceNetworkDal> GetPerformanceNetworkDal(
      std::shared_ptr<PerformanceNetworkDalDependencies> d) override {
    Seen(d);
    return nullptr;
  }
  std::shared_ptr<PerformanceNetworkService> GetPerformanceNetworkService(
      std::shared_ptr<PerformanceNetworkServiceDependencies> d) override {
    Seen(d);
    return nullptr;
  }
  std::shared_ptr<PerformanceProcessDal> GetPerformanceProcessDal(
      std::shared_ptr<PerformanceProcessDalDependencies> d,
      std::shared_ptr<const PerfPluginConfig>) override {
    Seen(d);
    return nullptr;
  }
  std::shared_ptr<PerformanceProcessService> GetPerformanceProcessService(
      std::shared_ptr<PerformanceProcessServiceDependencies> d) override {
    Seen(d);
    return nullptr;
  }
  std::shared_ptr<PerformanceProcessorDal> GetPerformanceProcessorDal(
      std::shared_ptr<PerformanceProcessorDalDependencies> d) override {
    Seen(d);
    return nullptr;
  }
  std::shared_ptr<PerformanceProcessorService> GetPerformanceProcessorService(
      std::shared_ptr<PerformanceProcessorServiceDependencies> d) override {
    Seen(d);
    return nullptr;
  }
  std::shared_ptr<PerformanceStorageDal> GetPerformanceStorageDal(
      std::shared_ptr<PerformanceStorageDalDependencies> d) override {
    Seen(d);
    return nullptr;
  }
  std::shared_ptr<PerformanceStorageService> GetPerformanceStorageService(
      std::shared_ptr<PerformanceStorageServiceDependencies> d) override {
    Seen(d);
    return nullptr;
  }
  std::shared_ptr<ProcessPerformance> GetProcessPerformance(
      std::shared_ptr<PerformanceServiceDependencies> d,
      std::shared_ptr<const PerfPluginConfig>) override {
    Seen(d);
    return nullptr;
  }
  std::shared_ptr<stream::Reader> GetReader() override { return nullptr; }
  std::shared_ptr<json::SerializerJSON> GetSerializerJSON() override { return nullptr; }
  std::shared_ptr<protocol::Server> GetServer(std::shared_ptr<stream::Reader>,
                                              std::shared_ptr<stream::Writer>) override {
    return nullptr;
  }
  std::shared_ptr<clar::ServiceInit> GetServiceInit() override { return nullptr; }
  std::shared_ptr<stream::Writer> GetWriter() override { return nullptr; }

  int env_calls = 0;
};

// Each consumer passes the provider on under the views its getters take;
// every getter reaches the same object.
TEST(DependencyViewsTest, EveryConversionReachesTheOneProvider) {
  auto provider = std::make_shared<Provider>();
  const void* self = provider.get();
  std::shared_ptr<PerformanceServiceDependencies> all = provider;

  auto expect_reached = [&](const char* what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(provider->last, self);
    provider->last = nullptr;
  };

  // Listener factory and route handlers.
  all->GetConfigService(all);
  expect_reached("config service view");
  all->GetPerformanceDal(all);
  expect_reached("serialiser view");
  all->GetPerformanceMemoryService(all);
  expect_reached("memory service view");
  all->GetPerformanceNetworkService(all);
  expect_reached("network service view");
  all->GetPerformanceProcessorService(all);
  expect_reached("processor service view");
  all->GetPerformanceStorageService(all);
  expect_reached("storage service view");
  all->GetPerformanceProcessService(all);
  expect_reached("process service view");
  all->GetProcessPerformance(all, nullptr);
  expect_reached("handler view");

  // Configuration service to its file access.
  std::shared_ptr<ConfigServiceDependencies> config = all;
  config->GetConfigDal(config);
  expect_reached("config dal view");

  // Metric services to their collectors.
  std::shared_ptr<PerformanceMemoryServiceDependencies> memory = all;
  memory->GetPerformanceMemoryDal(memory);
  expect_reached("memory dal view");
  std::shared_ptr<PerformanceNetworkServiceDependencies> network = all;
  network->GetPerformanceNetworkDal(network);
  expect_reached("network dal view");
  std::shared_ptr<PerformanceProcessorServiceDependencies> processor = all;
  processor->GetPerformanceProcessorDal(processor);
  expect_reached("processor dal view");
  std::shared_ptr<PerformanceStorageServiceDependencies> storage = all;
  storage->GetPerformanceStorageDal(storage);
  expect_reached("storage dal view");
  std::shared_ptr<PerformanceProcessServiceDependencies> process = all;
  process->GetPerformanceProcessDal(process, nullptr);
  expect_reached("process dal view");
  process->GetConfigService(process);
  expect_reached("process service to config service view");

  // A getter reached through two bases is one getter.
  std::shared_ptr<PerformanceMemoryDalDependencies> memory_dal = all;
  std::shared_ptr<ConfigDalDependencies> config_dal = all;
  memory_dal->GetEnv();
  config_dal->GetEnv();
  process->GetEnv();
  EXPECT_EQ(provider->env_calls, 3);
}

}  // namespace
}  // namespace perfplugin::model
