// A dependency provider for the listener and handler tests: the real
// configuration service and file access, JSON reader and writer, record
// serialiser, handler factory and server over in-memory streams, with
// scripted metric services in place of the collectors.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dal/config_dal.h"
#include "dal/performance_dal.h"
#include "model/dependencies.h"
#include "model/layers.h"
#include "msgl/process_performance.h"
#include "pluginlib/clar/clar.h"
#include "pluginlib/exception/exception.h"
#include "pluginlib/json/json.h"
#include "pluginlib/logging/logging.h"
#include "pluginlib/plugin/protocol/http/server_http.h"
#include "pluginlib/record/clock.h"
#include "pluginlib/stream/stream.h"
#include "resourceModel/performance/performance.h"
#include "services/config_service.h"
#include "tests/support/support.h"

namespace perfplugin::msgl::testing {

// What the scripted services answer and what they were asked. Each service
// reads the record clock once per call, as a collector stamps its records.
struct Script {
  std::shared_ptr<performance::PerformanceProcessors> processors =
      std::make_shared<performance::PerformanceProcessors>();
  std::shared_ptr<performance::PerformanceMemory> memory =
      std::make_shared<performance::PerformanceMemory>();
  std::shared_ptr<performance::PerformanceStorages> storages =
      std::make_shared<performance::PerformanceStorages>();
  std::shared_ptr<performance::PerformanceNetwork> network =
      std::make_shared<performance::PerformanceNetwork>();
  std::shared_ptr<performance::PerformanceProcesses> processes =
      std::make_shared<performance::PerformanceProcesses>();
  // Service name ("processor", "memory", "storage", "network", "process") to
  // the error it reports.
  std::map<std::string, Error> errors;
  // Service calls in order: the name, or "processor[N]" for an index query.
  std::vector<std::string> calls;
  // Services built.
  int built = 0;

  Error Call(const std::string& name, const std::string& call) {
    calls.push_back(call);
    (void)record::NowUtc();
    auto it = errors.find(name);
    return it == errors.end() ? nullptr : it->second;
  }
};

template <typename T>
Result<std::shared_ptr<T>> Answer(Error err, const std::shared_ptr<T>& rec) {
  if (err) return err;
  return rec;
}

class FakeProcessor final : public model::PerformanceProcessorService {
 public:
  explicit FakeProcessor(Script* s) : s_(s) {}
  Result<std::shared_ptr<performance::PerformanceProcessors>> GetProcessorByIndex(
      std::int32_t index) override {
    return Answer(s_->Call("processor", "processor[" + std::to_string(index) + "]"),
                  s_->processors);
  }
  Result<std::shared_ptr<performance::PerformanceProcessors>> Process() override {
    return Answer(s_->Call("processor", "processor"), s_->processors);
  }

 private:
  Script* s_;
};

#define PERFPLUGIN_FAKE_SERVICE(Class, Interface, Record, field, name)    \
  class Class final : public model::Interface {                          \
   public:                                                               \
    explicit Class(Script* s) : s_(s) {}                                 \
    Result<std::shared_ptr<performance::Record>> Process() override {    \
      return Answer(s_->Call(name, name), s_->field);                    \
    }                                                                    \
                                                                         \
   private:                                                              \
    Script* s_;                                                          \
  }
PERFPLUGIN_FAKE_SERVICE(FakeMemory, PerformanceMemoryService, PerformanceMemory, memory, "memory");
PERFPLUGIN_FAKE_SERVICE(FakeStorage, PerformanceStorageService, PerformanceStorages, storages,
                        "storage");
PERFPLUGIN_FAKE_SERVICE(FakeNetwork, PerformanceNetworkService, PerformanceNetwork, network,
                        "network");
PERFPLUGIN_FAKE_SERVICE(FakeProcess, PerformanceProcessService, PerformanceProcesses, processes,
                        "process");
#undef PERFPLUGIN_FAKE_SERVICE

// The provider. `input` is what standard input holds; `output` collects
// standard output.
class FakeProvider final : public model::PerformanceServiceDependencies {
 public:
  FakeProvider(std::string configPath, std::string logPath, std::string input = "")
      : input_(std::make_shared<stream::StringReader>(std::move(input))) {
    settings_->SetupOsArgs(std::move(configPath), std::move(logPath), {}, 1, 2);
  }

  Script script;
  std::shared_ptr<stream::StringWriter> output = std::make_shared<stream::StringWriter>();
  // Replaces the real handler factory when set.
  std::function<std::shared_ptr<model::ProcessPerformance>(
      std::shared_ptr<const model::PerfPluginConfig>)>
      handlerFactory;
  // Reaches this provider; set by Make.
  std::weak_ptr<FakeProvider> self;

  static std::shared_ptr<FakeProvider> Make(std::string configPath, std::string logPath,
                                            std::string input = "") {
    auto p = std::make_shared<FakeProvider>(std::move(configPath), std::move(logPath),
                                            std::move(input));
    p->self = p;
    return p;
  }

  std::shared_ptr<model::ConfigDal> GetConfigDal(
      std::shared_ptr<model::ConfigDalDependencies> deps) override {
    return dal::ConfigDalFactoryImpl().GetConfigDal(std::move(deps));
  }
  std::shared_ptr<model::ConfigService> GetConfigService(
      std::shared_ptr<model::ConfigServiceDependencies> deps) override {
    return services::ConfigServiceFactoryImpl().GetConfigService(std::move(deps));
  }
  std::shared_ptr<json::DeserializerJSON> GetDeserializerJSON() override {
    return json::FactoryJSONImpl().GetDeserializerJSON();
  }
  std::shared_ptr<env::Env> GetEnv() override { return nullptr; }
  std::shared_ptr<procParser::Parser> GetParser() override { return nullptr; }
  std::shared_ptr<model::PerformanceDal> GetPerformanceDal(
      std::shared_ptr<model::PerformanceDalDependencies> deps) override {
    return dal::PerformanceDalFactoryImpl().GetPerformanceDal(std::move(deps));
  }
  std::shared_ptr<model::PerformanceMemoryDal> GetPerformanceMemoryDal(
      std::shared_ptr<model::PerformanceMemoryDalDependencies>) override {
    return nullptr;
  }
  std::shared_ptr<model::PerformanceMemoryService> GetPerformanceMemoryService(
      std::shared_ptr<model::PerformanceMemoryServiceDependencies>) override {
    ++script.built;
    return std::make_shared<FakeMemory>(&script);
  }
  std::shared_ptr<model::PerformanceNetworkDal> GetPerformanceNetworkDal(
      std::shared_ptr<model::PerformanceNetworkDalDependencies>) override {
    return nullptr;
  }
  std::shared_ptr<model::PerformanceNetworkService> GetPerformanceNetworkService(
      std::shared_ptr<model::PerformanceNetworkServiceDependencies>) override {
    ++script.built;
    return std::make_shared<FakeNetwork>(&script);
  }
  std::shared_ptr<model::PerformanceProcessDal> GetPerformanceProcessDal(
      std::shared_ptr<model::PerformanceProcessDalDependencies>,
      std::shared_ptr<const model::PerfPluginConfig>) override {
    return nullptr;
  }
  std::shared_ptr<model::PerformanceProcessService> GetPerformanceProcessService(
      std::shared_ptr<model::PerformanceProcessServiceDependencies>) override {
    ++script.built;
    return std::make_shared<FakeProcess>(&script);
  }
  std::shared_ptr<model::PerformanceProcessorDal> GetPerformanceProcessorDal(
      std::shared_ptr<model::PerformanceProcessorDalDependencies>) override {
    return nullptr;
  }
  std::shared_ptr<model::PerformanceProcessorService> GetPerformanceProcessorService(
      std::shared_ptr<model::PerformanceProcessorServiceDependencies>) override {
    ++script.built;
    return std::make_shared<FakeProcessor>(&script);
  }
  std::shared_ptr<model::PerformanceStorageDal> GetPerformanceStorageDal(
      std::shared_ptr<model::PerformanceStorageDalDependencies>) override {
    return nullptr;
  }
  std::shared_ptr<model::PerformanceStorageService> GetPerformanceStorageService(
      std::shared_ptr<model::PerformanceStorageServiceDependencies>) override {
    ++script.built;
    return std::make_shared<FakeStorage>(&script);
  }
  std::shared_ptr<model::ProcessPerformance> GetProcessPerformance(
      std::shared_ptr<model::PerformanceServiceDependencies> deps,
      std::shared_ptr<const model::PerfPluginConfig> config) override {
    if (handlerFactory) return handlerFactory(std::move(config));
    return ProcessPerformanceFactoryImpl().GetProcessPerformance(std::move(deps),
                                                                 std::move(config));
  }
  std::shared_ptr<stream::Reader> GetReader() override { return input_; }
  std::shared_ptr<json::SerializerJSON> GetSerializerJSON() override {
    return json::FactoryJSONImpl().GetSerializerJSON();
  }
  std::shared_ptr<protocol::Server> GetServer(std::shared_ptr<stream::Reader> req,
                                              std::shared_ptr<stream::Writer> res) override {
    return http::ServerHTTPFactory().GetServer(std::move(req), std::move(res));
  }
  std::shared_ptr<clar::ServiceInit> GetServiceInit() override { return settings_; }
  std::shared_ptr<stream::Writer> GetWriter() override { return output; }

 private:
  std::shared_ptr<stream::Reader> input_;
  std::shared_ptr<clar::ServiceInit> settings_ = std::make_shared<clar::serviceInit>();
};

// A fresh directory under $TEST_TMPDIR (or /tmp), removed with its content.
class TempDir {
 public:
  TempDir() : path_(testsupport::MakeTempDir("msgl_test")) {
    EXPECT_FALSE(path_.empty()) << "no scratch directory";
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string Join(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// The log file of the process-wide logger, which the first call initialises
// with the start-up settings (INFO, 10, 5).
inline const std::string& TestLogPath() {
  static TempDir* dir = new TempDir();  // kept for the whole test program
  static const std::string path = [] {
    std::string p = dir->Join("plugin.log");
    EXPECT_TRUE(logging::logF().Init({logging::kInfo, 10, 5, p}).ok());
    return p;
  }();
  return path;
}

// Puts the start-up settings back and gives the log file's current size, so
// that a test reads only its own lines.
inline std::size_t ResetLogger() {
  const std::string& path = TestLogPath();
  EXPECT_TRUE(logging::logF().Update({logging::kInfo, 10, 5, path}).ok());
  return ReadFile(path).size();
}

// The lines written to the log since `from`.
inline std::string LogSince(std::size_t from) { return ReadFile(TestLogPath()).substr(from); }

// A request for `path` with `body`, as the server hands it on.
inline std::shared_ptr<protocol::Request> MakeRequest(
    std::string body = "", std::map<std::string, std::string> params = {}) {
  auto req = std::make_shared<protocol::Request>();
  req->Body = std::make_shared<stream::StringReader>(std::move(body));
  req->PathParams = std::make_shared<std::map<std::string, std::string>>(std::move(params));
  return req;
}

// The body of a response, whole.
inline std::string BodyOf(const protocol::Response& res) {
  std::string out;
  if (res.Body) {
    EXPECT_EQ(stream::ReadAll(*res.Body, out), nullptr);
  }
  return out;
}

// The code of a coded error, or the text of a plain one.
inline std::string CodeOf(const Error& err) { return err ? err->Error() : "<none>"; }

// The code of the error inside a coded error, or "<none>".
inline std::string InnerCodeOf(const Error& err) {
  auto e = exception::AsException(err);
  return e ? CodeOf(e->GetInnerError()) : "<not coded>";
}

}  // namespace perfplugin::msgl::testing
