/*
 * Serialises values with the JSON writer of the dependencies held since construction; the factory
 * hands each caller a new serialiser over the dependencies it is given.
 */
#include "dal/performance_dal.h"

#include "pluginlib/json/json.h"

namespace perfplugin::dal {

Result<std::string> performanceDalImpl::SerializeObject(const json::AnyValue& v) {
  return factory_->GetSerializerJSON()->WriteByteStream(v);
}

std::shared_ptr<model::PerformanceDal> PerformanceDalFactoryImpl::GetPerformanceDal(
    std::shared_ptr<model::PerformanceDalDependencies> d) const {
  return std::make_shared<performanceDalImpl>(std::move(d));
}

}  // namespace perfplugin::dal
