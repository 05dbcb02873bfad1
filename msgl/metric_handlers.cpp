// The seven metric routes.
#include <string>
#include <utility>

#include "msgl/process_performance.h"
#include "pluginlib/exception/exception.h"
#include "pluginlib/record/clock.h"
#include "pluginlib/textutil/decimal.h"
#include "resourceModel/performance/performance.h"

namespace perfplugin::msgl {
namespace {

using Answer = model::ProcessPerformance::Answer;

}  // namespace

// The five single-metric routes differ only in the service they ask and the
// suffix key; this is the rest of each.
#define PERFPLUGIN_SINGLE_METRIC(Operation, Getter, SuffixKey)                       \
  Answer processPerformance::Operation(std::shared_ptr<protocol::Request>) {         \
    auto got = dep_->Getter(dep_)->Process();                                        \
    if (!got.ok()) return Error(exception::New(kErrPluginMsgListener, got.error())); \
    return writeResponse(*got, urlSuffix(SuffixKey), kPersistData);                  \
  }

PERFPLUGIN_SINGLE_METRIC(ProcessProcessor, GetPerformanceProcessorService, model::kSuffixProcessor)
PERFPLUGIN_SINGLE_METRIC(ProcessMemory, GetPerformanceMemoryService, model::kSuffixMemory)
PERFPLUGIN_SINGLE_METRIC(ProcessNetwork, GetPerformanceNetworkService, model::kSuffixNetwork)
PERFPLUGIN_SINGLE_METRIC(ProcessStorage, GetPerformanceStorageService, model::kSuffixStorage)
PERFPLUGIN_SINGLE_METRIC(ProcessProcess, GetPerformanceProcessService, model::kSuffixProcess)
#undef PERFPLUGIN_SINGLE_METRIC

Answer processPerformance::PerformanceCollection(std::shared_ptr<protocol::Request>) {
  // Each service is built just before its call; an error ends the
  // collection at once and travels up as the service gave it.
  auto processors = dep_->GetPerformanceProcessorService(dep_)->Process();
  if (!processors.ok()) return processors.error();
  auto memory = dep_->GetPerformanceMemoryService(dep_)->Process();
  if (!memory.ok()) return memory.error();
  auto storages = dep_->GetPerformanceStorageService(dep_)->Process();
  if (!storages.ok()) return storages.error();
  auto network = dep_->GetPerformanceNetworkService(dep_)->Process();
  if (!network.ok()) return network.error();
  auto processes = dep_->GetPerformanceProcessService(dep_)->Process();
  if (!processes.ok()) return processes.error();

  performance::PerformanceCollection collection;
  collection.CreateTimeUTC = record::NowUtc();
  collection.CreatedBy = performance::kCreatedByQuillmoreAgent;
  collection.Name = kCollectionName;
  collection.Type = kCollectionName;
  // A service that reports no error always gives a record.
  collection.Processors.emplace(1, **processors);
  collection.Memory.emplace(1, **memory);
  collection.Storages.emplace(1, **storages);
  collection.Network.emplace(1, **network);
  collection.Processes.emplace(1, **processes);
  return writeResponse(collection, urlSuffix(model::kSuffixPerformanceCollection), kPersistData);
}

Answer processPerformance::ProcessorIndex(std::shared_ptr<protocol::Request> req) {
  std::string text;
  if (req && req->PathParams) {
    auto it = req->PathParams->find(kIndexParam);
    if (it != req->PathParams->end()) text = it->second;
  }
  Result<std::int32_t> index = textutil::ParseInt32(text);
  if (!index.ok()) return Error(exception::New(kInvalidProcessorIndex));
  auto got = dep_->GetPerformanceProcessorService(dep_)->GetProcessorByIndex(*index);
  if (!got.ok()) return Error(exception::New(kErrPluginMsgListener, got.error()));
  return writeResponse(*got, urlSuffix(model::kSuffixProcessor), kPersistData);
}

}  // namespace perfplugin::msgl
