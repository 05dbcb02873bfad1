/*
 * Tests the five metric services against a fake provider whose collectors answer from one shared
 * script. Collectors record their calls, their own construction and the indexes they receive, and
 * fail every call while the script holds an error. The provider records the dependency view each
 * collector factory receives, and fails the test when a service calls any getter other than its
 * collector's and the configuration service's. A case table runs each of the six operations
 * through its factory, so every check covers all of them.
 */
#include "services/metric_services.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "model/config.h"
#include "pluginlib/exception/exception.h"

namespace perfplugin::services {
namespace {

using model::Ref;

// A collector bound to every collector interface: each answer is the next
// scripted record or error, and every call is recorded.
struct Script {
  Error err;                 // when set, every operation fails with it
  // Method names in call order, including GetConfigService from the provider.
  std::vector<std::string> calls;
  // Collector addresses in build order; only their count is checked.
  std::vector<const void*> built;  // one entry per collector built
  // Every index GetProcessorByIndex received, in order.
  std::vector<std::int32_t> indexes;
  // The configuration record the process collector's factory received.
  Ref<const model::PerfPluginConfig> config_seen;
  // The provider's most derived address, as the last collector factory received it.
  const void* view_seen = nullptr;
  // Each record is its own object, so its address tells which one came back.
  Ref<performance::PerformanceMemory> memory = std::make_shared<performance::PerformanceMemory>();
  Ref<performance::PerformanceNetwork> network =
      std::make_shared<performance::PerformanceNetwork>();
  Ref<performance::PerformanceProcesses> processes =
      std::make_shared<performance::PerformanceProcesses>();
  Ref<performance::PerformanceProcessors> processors =
      std::make_shared<performance::PerformanceProcessors>();
  Ref<performance::PerformanceStorages> storages =
      std::make_shared<performance::PerformanceStorages>();
};

template <typename T>
Result<Ref<T>> Answer(Script& s, const char* call, Ref<T> record) {
  s.calls.push_back(call);
  // The call is recorded before the error check, so failing calls count too, and a set error wins
  // over the record.
  if (s.err) return s.err;
  return record;
}

// One class implements all five collector interfaces, so every collector factory can build the
// same type.
class FakeCollector final : public model::PerformanceMemoryDal,
                            public model::PerformanceNetworkDal,
                            public model::PerformanceProcessDal,
                            public model::PerformanceProcessorDal,
                            public model::PerformanceStorageDal {
 public:
  // Each construction records the collector's address, which is how a new collector per call is
  // counted.
  explicit FakeCollector(Script& s) : s_(s) { s_.built.push_back(this); }
  Result<Ref<performance::PerformanceMemory>> GetMemory() override {
    return Answer(s_, "GetMemory", s_.memory);
  }
  Result<Ref<performance::PerformanceNetwork>> GetNetwork() override {
    return Answer(s_, "GetNetwork", s_.network);
  }
  Result<Ref<performance::PerformanceProcesses>> GetProcess() override {
    return Answer(s_, "GetProcess", s_.processes);
  }
  Result<Ref<performance::PerformanceProcessors>> GetProcessorByIndex(
      std::int32_t index) override {
    s_.indexes.push_back(index);
    return Answer(s_, "GetProcessorByIndex", s_.processors);
  }
  Result<Ref<performance::PerformanceProcessors>> GetProcessors() override {
    return Answer(s_, "GetProcessors", s_.processors);
  }
  Result<Ref<performance::PerformanceStorages>> GetStorage() override {
    return Answer(s_, "GetStorage", s_.storages);
  }

 private:
  // The collector holds a reference; the script itself lives in the provider.
  Script& s_;
};

// A configuration service that hands out a fixed record together with an
// error, as the fallback path does.
class FakeConfigService final : public model::ConfigService {
 public:
  explicit FakeConfigService(Ref<model::PerfPluginConfig> c) : c_(std::move(c)) {}
  Result<json::Object> GetPerfPluginConfMap() override { return json::Object{}; }
  model::PerfPluginConfigResult GetPerfPluginConfig() override {
    // Every call pairs the record with an "ErrPerfPluginConfig" error, as the fallback path does.
    return {c_, exception::New("ErrPerfPluginConfig")};
  }
  Error SetPerfPluginMap(const json::Object&) override { return nullptr; }
  Result<std::unique_ptr<model::ConfigFileLock>> LockPerfPluginFile() override {
    // An empty lock pointer.
    return std::unique_ptr<model::ConfigFileLock>();
  }
  Result<json::Object> GetPerfPluginConfMap(const model::ConfigFileLock&) override {
    return json::Object{};
  }
  Error SetPerfPluginMap(const model::ConfigFileLock&, const json::Object&) override {
    return nullptr;
  }
  Error CheckPerfPluginMap(const json::Object&) override { return nullptr; }

 private:
  Ref<model::PerfPluginConfig> c_;
};

// The provider: collectors are FakeCollectors over one script; the getters
// the services must not touch fail the test.
class FakeProvider final : public model::PerformanceServiceDependencies {
 public:
  Script s;
  // Every fake configuration service hands out this same record, so the process test can compare
  // pointers.
  Ref<model::PerfPluginConfig> config = std::make_shared<model::PerfPluginConfig>();

  std::shared_ptr<model::PerformanceMemoryDal> GetPerformanceMemoryDal(
      std::shared_ptr<model::PerformanceMemoryDalDependencies> deps) override {
    // A cast to const void* yields the most derived object, so the view can be compared with the
    // provider whichever base it was passed as.
    s.view_seen = dynamic_cast<const void*>(deps.get());
    return std::make_shared<FakeCollector>(s);
  }
  std::shared_ptr<model::PerformanceNetworkDal> GetPerformanceNetworkDal(
      std::shared_ptr<model::PerformanceNetworkDalDependencies> deps) override {
    s.view_seen = dynamic_cast<const void*>(deps.get());
    return std::make_shared<FakeCollector>(s);
  }
  std::shared_ptr<model::PerformanceProcessDal> GetPerformanceProcessDal(
      std::shared_ptr<model::PerformanceProcessDalDependencies> deps,
      std::shared_ptr<const model::PerfPluginConfig> c) override {
    s.view_seen = dynamic_cast<const void*>(deps.get());
    s.config_seen = std::move(c);
    return std::make_shared<FakeCollector>(s);
  }
  std::shared_ptr<model::PerformanceProcessorDal> GetPerformanceProcessorDal(
      std::shared_ptr<model::PerformanceProcessorDalDependencies> deps) override {
    s.view_seen = dynamic_cast<const void*>(deps.get());
    return std::make_shared<FakeCollector>(s);
  }
  std::shared_ptr<model::PerformanceStorageDal> GetPerformanceStorageDal(
      std::shared_ptr<model::PerformanceStorageDalDependencies> deps) override {
    s.view_seen = dynamic_cast<const void*>(deps.get());
    return std::make_shared<FakeCollector>(s);
  }
  std::shared_ptr<model::ConfigService> GetConfigService(
      std::shared_ptr<model::ConfigServiceDependencies>) override {
    // Recorded so that the process case expects it before GetProcess.
    s.calls.push_back("GetConfigService");
    return std::make_shared<FakeConfigService>(config);
  }

  std::shared_ptr<model::ConfigDal> GetConfigDal(
      std::shared_ptr<model::ConfigDalDependencies>) override { return Unused(); }
  std::shared_ptr<json::DeserializerJSON> GetDeserializerJSON() override { return Unused(); }
  std::shared_ptr<env::Env> GetEnv() override { return Unused(); }
  std::shared_ptr<procParser::Parser> GetParser() override { return Unused(); }
  std::shared_ptr<model::PerformanceDal> GetPerformanceDal(
      std::shared_ptr<model::PerformanceDalDependencies>) override { return Unused(); }
  std::shared_ptr<model::PerformanceMemoryService> GetPerformanceMemoryService(
      std::shared_ptr<model::PerformanceMemoryServiceDependencies>) override { return Unused(); }
  std::shared_ptr<model::PerformanceNetworkService> GetPerformanceNetworkService(
      std::shared_ptr<model::PerformanceNetworkServiceDependencies>) override { return Unused(); }
  std::shared_ptr<model::PerformanceProcessService> GetPerformanceProcessService(
      std::shared_ptr<model::PerformanceProcessServiceDependencies>) override { return Unused(); }
  std::shared_ptr<model::PerformanceProcessorService> GetPerformanceProcessorService(
      std::shared_ptr<model::PerformanceProcessorServiceDependencies>) override {
    return Unused();
  }
  std::shared_ptr<model::PerformanceStorageService> GetPerformanceStorageService(
      std::shared_ptr<model::PerformanceStorageServiceDependencies>) override { return Unused(); }
  std::shared_ptr<model::ProcessPerformance> GetProcessPerformance(
      std::shared_ptr<model::PerformanceServiceDependencies>,
      std::shared_ptr<const model::PerfPluginConfig>) override { return Unused(); }
  std::shared_ptr<stream::Reader> GetReader() override { return Unused(); }
  std::shared_ptr<json::SerializerJSON> GetSerializerJSON() override { return Unused(); }
  std::shared_ptr<protocol::Server> GetServer(std::shared_ptr<stream::Reader>,
                                              std::shared_ptr<stream::Writer>) override {
    return Unused();
  }
  std::shared_ptr<clar::ServiceInit> GetServiceInit() override { return Unused(); }
  std::shared_ptr<stream::Writer> GetWriter() override { return Unused(); }

 private:
  struct Null {
    // Null converts to any shared_ptr type, so one Unused body serves every getter's return type.
    template <typename T>
    operator std::shared_ptr<T>() const { return nullptr; }
  };
  static Null Unused() {
    // The failure is recorded but the test goes on, with the getter returning a null pointer.
    ADD_FAILURE() << "a service called a getter it has no business with";
    return {};
  }
};

// One service operation as the handlers call it: its record (as an untyped
// pointer) or its error.
struct Outcome {
  const void* record = nullptr;
  Error err;
};
template <typename T>
Outcome Take(Result<Ref<T>> r) {
  if (!r.ok()) return {nullptr, r.error()};
  // Only the record's address is kept, enough to show it is the collector's own object.
  return {r->get(), nullptr};
}

struct Case {
  const char* name;
  const char* collector_call;
  // Builds the service through its factory and calls one operation on it.
  std::function<Outcome(const std::shared_ptr<FakeProvider>&)> run;
  // Picks the script record that the operation must return.
  std::function<const void*(const Script&)> record;
};

const Case kCases[] = {
    {"memory", "GetMemory",
     [](const std::shared_ptr<FakeProvider>& p) {
       return Take(PerformanceMemoryServiceFactoryImpl().GetPerformanceMemoryService(p)->Process());
     },
     [](const Script& s) -> const void* { return s.memory.get(); }},
    {"network", "GetNetwork",
     [](const std::shared_ptr<FakeProvider>& p) {
       return Take(
           PerformanceNetworkServiceFactoryImpl().GetPerformanceNetworkService(p)->Process());
     },
     [](const Script& s) -> const void* { return s.network.get(); }},
    {"process", "GetProcess",
     [](const std::shared_ptr<FakeProvider>& p) {
       return Take(
           PerformanceProcessServiceFactoryImpl().GetPerformanceProcessService(p)->Process());
     },
     [](const Script& s) -> const void* { return s.processes.get(); }},
    {"processor", "GetProcessors",
     [](const std::shared_ptr<FakeProvider>& p) {
       return Take(
           PerformanceProcessorServiceFactoryImpl().GetPerformanceProcessorService(p)->Process());
     },
     [](const Script& s) -> const void* { return s.processors.get(); }},
    {"processor index", "GetProcessorByIndex",
     [](const std::shared_ptr<FakeProvider>& p) {
       // Both processor operations answer with the same processors record, so only the recorded
       // call name tells them apart.
       return Take(PerformanceProcessorServiceFactoryImpl()
                       .GetPerformanceProcessorService(p)
                       ->GetProcessorByIndex(3));
     },
     [](const Script& s) -> const void* { return s.processors.get(); }},
    {"storage", "GetStorage",
     [](const std::shared_ptr<FakeProvider>& p) {
       return Take(
           PerformanceStorageServiceFactoryImpl().GetPerformanceStorageService(p)->Process());
     },
     [](const Script& s) -> const void* { return s.storages.get(); }},
};

// In the process case each call expects GetConfigService before the collector call; for example,
// two process calls give GetConfigService, GetProcess, GetConfigService, GetProcess.
std::vector<std::string> Expected(const Case& c, int times) {
  std::vector<std::string> calls;
  for (int i = 0; i < times; ++i) {
    if (std::string(c.name) == "process") calls.push_back("GetConfigService");
    calls.push_back(c.collector_call);
  }
  return calls;
}

TEST(MetricServices, HandTheCollectorsRecordUpUnchanged) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto p = std::make_shared<FakeProvider>();
    Outcome out = c.run(p);
    EXPECT_EQ(out.err, nullptr);
    // Equal pointers show the record is passed up, not copied.
    EXPECT_EQ(out.record, c.record(p->s));
    EXPECT_EQ(p->s.calls, Expected(c, 1));
    // The provider is handed on as itself, under the collector's view.
    EXPECT_EQ(p->s.view_seen, dynamic_cast<const void*>(p.get()));
  }
}

TEST(MetricServices, BuildANewCollectorForEveryCall) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto p = std::make_shared<FakeProvider>();
    // Keep the built collectors alive, so that two calls cannot get the same
    // address by reuse of freed memory.
    c.run(p);
    c.run(p);
    // Two runs build two collectors: none is reused.
    ASSERT_EQ(p->s.built.size(), 2u);
    EXPECT_EQ(p->s.calls, Expected(c, 2));
  }
}

TEST(MetricServices, WrapACodedCollectorErrorInErrPluginService) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto p = std::make_shared<FakeProvider>();
    // A coded error, so the check shows it is wrapped again rather than passed up as it is.
    p->s.err = exception::New("ErrMemory", NewError("wmi failed"));
    Outcome out = c.run(p);
    EXPECT_EQ(out.record, nullptr);
    exception::ExceptionPtr ex = exception::AsException(out.err);
    ASSERT_NE(ex, nullptr);
    EXPECT_EQ(ex->GetErrorCode(), "ErrPluginService");
    // The inner error is the very same object, and the wrapper adds no data.
    EXPECT_EQ(ex->GetInnerError(), p->s.err);
    EXPECT_EQ(ex->GetData(), nullptr);
  }
}

// The network collector gives the query's plain error unchanged; it becomes
// the inner error as it is.
TEST(MetricServices, WrapAPlainCollectorErrorInErrPluginService) {
  auto p = std::make_shared<FakeProvider>();
  p->s.err = NewError("Exception occurred. (Invalid class )");
  // kCases[1] is the network case.
  Outcome out = kCases[1].run(p);
  exception::ExceptionPtr ex = exception::AsException(out.err);
  ASSERT_NE(ex, nullptr);
  // The wrapper's message is its code.
  EXPECT_EQ(ex->Error(), "ErrPluginService");
  EXPECT_EQ(ex->GetInnerError(), p->s.err);
  // The inner error stays plain and is not turned into a coded error.
  EXPECT_EQ(exception::AsException(ex->GetInnerError()), nullptr);
}

TEST(MetricServices, ProcessorIndexReachesTheCollectorUnchecked) {
  // Both 32-bit extremes, negatives, zero and 63 and 64 all reach the collector in order, none
  // refused.
  const std::int32_t indexes[] = {INT32_MIN, -1, 0, 1, 63, 64, INT32_MAX};
  auto p = std::make_shared<FakeProvider>();
  auto svc = PerformanceProcessorServiceFactoryImpl().GetPerformanceProcessorService(p);
  for (std::int32_t i : indexes) ASSERT_TRUE(svc->GetProcessorByIndex(i).ok());
  EXPECT_EQ(p->s.indexes, std::vector<std::int32_t>(std::begin(indexes), std::end(indexes)));
}

// The process service passes the cached configuration record on, whatever
// error the configuration service gives with it.
TEST(MetricServices, ProcessServicePassesTheConfigurationRecordDespiteItsError) {
  auto p = std::make_shared<FakeProvider>();
  // MaxProcess 1 only makes the record differ from a default one; the check itself is by pointer.
  p->config->MaxProcess = 1;
  auto svc = PerformanceProcessServiceFactoryImpl().GetPerformanceProcessService(p);
  Result<Ref<performance::PerformanceProcesses>> r = svc->Process();
  ASSERT_TRUE(r.ok());
  // The record arrives even though the fake configuration service paired it with an error.
  EXPECT_EQ(p->s.config_seen, p->config);
}

TEST(MetricServices, FactoriesBuildANewServiceEveryTime) {
  auto p = std::make_shared<FakeProvider>();
  // Two calls give two distinct objects; memory and storage are the two factories checked.
  EXPECT_NE(PerformanceMemoryServiceFactoryImpl().GetPerformanceMemoryService(p),
            PerformanceMemoryServiceFactoryImpl().GetPerformanceMemoryService(p));
  EXPECT_NE(PerformanceStorageServiceFactoryImpl().GetPerformanceStorageService(p),
            PerformanceStorageServiceFactoryImpl().GetPerformanceStorageService(p));
}

}  // namespace
}  // namespace perfplugin::services
