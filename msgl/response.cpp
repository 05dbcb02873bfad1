// Building a metric answer.
#include <utility>

#include "msgl/process_performance.h"
#include "pluginlib/exception/exception.h"
#include "pluginlib/stream/stream.h"

namespace perfplugin::msgl {

// Uses find rather than operator[], so a missing "URLSuffix" table or key gives empty text and
// never adds an entry to the shared configuration record.
std::string processPerformance::urlSuffix(std::string_view key) const {
  // find, never operator[]: the record is shared and read-only.
  if (!cfg_ || !cfg_->URLSuffix) return std::string();
  auto it = cfg_->URLSuffix->find(std::string(key));
  return it == cfg_->URLSuffix->end() ? std::string() : it->second;
}

model::ProcessPerformance::Answer processPerformance::writeResponse(
    const json::AnyValue& data, const std::string& urlSuffix, const std::string& dataPersist) {
  // The serialiser is fetched from the provider on every call, with the provider itself passed as
  // its dependencies; on failure no response is built and the serialiser's error becomes the inner
  // error of the coded one.
  Result<std::string> bytes = dep_->GetPerformanceDal(dep_)->SerializeObject(data);
  if (!bytes.ok()) return Error(exception::New(kErrPluginMsgListener, bytes.error()));

  auto res = std::make_shared<protocol::Response>();
  res->Status = 200;
  res->Headers[std::string(protocol::kHeaderContentType)] = {kContentTypeJSON};
  // Empty text leaves the header out, so a suffix missing from the configuration yields no
  // broker-path header at all.
  if (!urlSuffix.empty()) {
    res->Headers[std::string(protocol::kHeaderBrokerPath)] = {urlSuffix};
  }
  if (!dataPersist.empty()) {
    res->Headers[std::string(protocol::kHeaderPersistData)] = {dataPersist};
  }
  // The serialised bytes are moved into the body reader.
  res->Body = std::make_shared<stream::StringReader>(std::move(bytes).value());
  return res;
}

std::shared_ptr<model::ProcessPerformance> ProcessPerformanceFactoryImpl::GetProcessPerformance(
    std::shared_ptr<model::PerformanceServiceDependencies> deps,
    std::shared_ptr<const model::PerfPluginConfig> config) const {
  return std::make_shared<processPerformance>(std::move(deps), std::move(config));
}

}  // namespace perfplugin::msgl
