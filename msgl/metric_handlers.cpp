// The seven metric routes.
#include <string>
#include <utility>

#include "msgl/process_performance.h"
#include "pluginlib/exception/exception.h"
#include "pluginlib/record/clock.h"
#include "pluginlib/textutil/decimal.h"
#include "resourceModel/performance/performance.h"
#include "sysinfo/process/process.h"

namespace perfplugin::msgl {
namespace {

using Answer = model::ProcessPerformance::Answer;

}  // namespace

// Builds one service and asks it once. A failure comes back as ErrPluginMsgListener with the
// service's error as its inner error. A record is written as the response, with the broker path
// that urlSuffix finds for `suffixKey` and the persist flag.
template <typename Service>
Answer processPerformance::singleMetric(const std::shared_ptr<Service>& service,
                                        std::string_view suffixKey) {
  auto got = service->Process();
  if (!got.ok()) return Error(exception::New(kErrPluginMsgListener, got.error()));
  return writeResponse(*got, urlSuffix(suffixKey), kPersistData);
}

Answer processPerformance::ProcessProcessor(std::shared_ptr<protocol::Request>) {
  return singleMetric(dep_->GetPerformanceProcessorService(dep_), model::kSuffixProcessor);
}

Answer processPerformance::ProcessMemory(std::shared_ptr<protocol::Request>) {
  return singleMetric(dep_->GetPerformanceMemoryService(dep_), model::kSuffixMemory);
}

Answer processPerformance::ProcessNetwork(std::shared_ptr<protocol::Request>) {
  return singleMetric(dep_->GetPerformanceNetworkService(dep_), model::kSuffixNetwork);
}

Answer processPerformance::ProcessStorage(std::shared_ptr<protocol::Request>) {
  return singleMetric(dep_->GetPerformanceStorageService(dep_), model::kSuffixStorage);
}

Answer processPerformance::ProcessProcess(std::shared_ptr<protocol::Request>) {
  return singleMetric(dep_->GetPerformanceProcessService(dep_), model::kSuffixProcess);
}

Answer processPerformance::PerformanceCollection(std::shared_ptr<protocol::Request>) {
  // The processes come last; the platform may read their first figures
  // together with the first counters, so the collection waits once.
  sysinfo::process::ExpectPerfProcessStats();
  // Each service is built just before its call; an error ends the
  // collection at once and travels up as the service gave it.
  auto processors = dep_->GetPerformanceProcessorService(dep_)->Process();
  // Unlike singleMetric, the collection returns the service's error as it is, with no wrapper.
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
  // The collection is stamped once, after all five services have answered, so its time is later
  // than theirs.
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

// An absent request, absent path parameters or an absent index parameter leave the text empty. The
// parse then fails and the answer is InvalidProcessorIndex with no inner error.
Answer processPerformance::ProcessorIndex(std::shared_ptr<protocol::Request> req) {
  std::string text;
  if (req && req->PathParams) {
    auto it = req->PathParams->find(kIndexParam);
    if (it != req->PathParams->end()) text = it->second;
  }
  Result<std::int32_t> index = textutil::ParseInt32(text);
  if (!index.ok()) return Error(exception::New(kInvalidProcessorIndex));
  // The processor service is built only after the index has parsed, so a refused index never
  // reaches it.
  auto got = dep_->GetPerformanceProcessorService(dep_)->GetProcessorByIndex(*index);
  // A lookup failure is wrapped once in ErrPluginMsgListener, as in singleMetric.
  if (!got.ok()) return Error(exception::New(kErrPluginMsgListener, got.error()));
  return writeResponse(*got, urlSuffix(model::kSuffixProcessor), kPersistData);
}

}  // namespace perfplugin::msgl
