// The route handlers: one processPerformance object per route answers the
// five single-metric routes, the performance collection, the processor-index
// route and the configuration update route.
//
// A handler returns either a response with status 200 or an error and no
// response; the listener (msgl/listener.h) answers an error with status 500
// and writes every answer out. Handlers write no log line and keep nothing
// between calls. Each call builds its services and its record serialiser
// anew through the dependency provider.
//
// The configuration record is the one cached for the run, shared by every
// handler and only read: a missing broker-path suffix reads as empty text and
// never adds an entry.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "model/config.h"
#include "model/dependencies.h"
#include "model/layers.h"
#include "pluginlib/json/json.h"
#include "pluginlib/plugin/protocol/protocol.h"

namespace perfplugin::msgl {

// Error codes of the handlers.
// A service, the serialiser, the body or the configuration file failed
// (inner: that error); the processor-index route's service too.
inline constexpr char kErrPluginMsgListener[] = "ErrPluginMsgListener";
// The processor-index route's "index" is not a signed 32-bit decimal number
// (no inner error).
inline constexpr char kInvalidProcessorIndex[] = "InvalidProcessorIndex";

// Header values of every metric answer.
inline constexpr char kContentTypeJSON[] = "text/json";
inline constexpr char kPersistData[] = "true";
// Name and type of the collection record.
inline constexpr char kCollectionName[] = "performanceCollection";
// The path parameter of the processor-index route.
inline constexpr char kIndexParam[] = "index";
// The configuration route's answer body: exactly these 20 bytes.
inline constexpr char kConfigSuccessBody[] = R"({"result":"success"})";

class processPerformance final : public model::ProcessPerformance {
 public:
  processPerformance(std::shared_ptr<model::PerformanceServiceDependencies> dep,
                     std::shared_ptr<const model::PerfPluginConfig> cfg)
      : dep_(std::move(dep)), cfg_(std::move(cfg)) {}

  // Single-metric routes: the service's record with the broker-path suffix
  // of "processor", "memory", "network", "storage" or "process". A service
  // error: "ErrPluginMsgListener" around it.
  Answer ProcessProcessor(std::shared_ptr<protocol::Request> req) override;
  Answer ProcessMemory(std::shared_ptr<protocol::Request> req) override;
  Answer ProcessNetwork(std::shared_ptr<protocol::Request> req) override;
  Answer ProcessStorage(std::shared_ptr<protocol::Request> req) override;
  Answer ProcessProcess(std::shared_ptr<protocol::Request> req) override;

  // All five records in one collection record, stamped once by the record
  // clock after the fifth service answered, with the suffix of
  // "performanceCollection". The services are asked in the order processor,
  // memory, storage, network, process; the first error is returned itself,
  // not wrapped, and the services after it are not asked.
  Answer PerformanceCollection(std::shared_ptr<protocol::Request> req) override;

  // The processor service's record for the path parameter "index", read as
  // a signed 32-bit decimal number (textutil::ParseInt32), with the suffix of
  // "processor". Absent or not such a number: "InvalidProcessorIndex" with no
  // inner error, the service not asked. A service error:
  // "ErrPluginMsgListener" around it.
  Answer ProcessorIndex(std::shared_ptr<protocol::Request> req) override;

  // Merges the request body's JSON object into the configuration file (see
  // msgl/configuration_route.cpp for the whole contract) and answers status
  // 200, only "Content-Type" "text/json" and the body {"result":"success"}.
  // Every failure: "ErrPluginMsgListener" around the cause, the file left
  // byte-identical.
  Answer ProcessConfiguration(std::shared_ptr<protocol::Request> req) override;

  // writeResponse()
  //
  // A metric answer: status 200; headers "Content-Type" "text/json", then
  // "Quillmore-Plugin-Broker-Path" `urlSuffix` unless empty, then
  // "Quillmore-Plugin-Persist-Data" `dataPersist` unless empty, one value
  // each; the body the serialised `data`. A serialiser error:
  // "ErrPluginMsgListener" around it.
  Answer writeResponse(const json::AnyValue& data, const std::string& urlSuffix,
                       const std::string& dataPersist);

 private:
  // The broker-path suffix stored under `key`; empty text when the table or
  // the entry is absent.
  std::string urlSuffix(std::string_view key) const;

  // A single-metric route: the service's record answered under the suffix
  // stored at `suffixKey`; a service error wrapped in "ErrPluginMsgListener".
  template <typename Service>
  Answer singleMetric(const std::shared_ptr<Service>& service, std::string_view suffixKey);

  const std::shared_ptr<model::PerformanceServiceDependencies> dep_;
  const std::shared_ptr<const model::PerfPluginConfig> cfg_;
};

// ProcessPerformanceFactoryImpl
//
// Stateless; the provider's GetProcessPerformance calls it.
class ProcessPerformanceFactoryImpl {
 public:
  // A new handler object holding `deps` and `config`.
  std::shared_ptr<model::ProcessPerformance> GetProcessPerformance(
      std::shared_ptr<model::PerformanceServiceDependencies> deps,
      std::shared_ptr<const model::PerfPluginConfig> config) const;
};

// copyMapValue()
//
// Merges `newConfigValues` into `currentConfigFile` in place and returns the
// latter. For each member of the request (keys compared exactly, letter case
// included): where both the stored value and the request's value are
// objects, the merge descends into them by the same rule; otherwise the
// request's value is stored under the key, adding the member or replacing its
// value whole (an object stored there included). No member is removed. Works
// without recursion, so nesting as deep as the JSON reader allows costs heap,
// not stack. The request's values are moved out of `newConfigValues`.
json::Object& copyMapValue(json::Object& currentConfigFile, json::Object&& newConfigValues);

}  // namespace perfplugin::msgl
