// The record serialiser: turns an answer's record into the JSON text that
// the response carries.
#pragma once

#include <memory>
#include <string>

#include "model/dependencies.h"
#include "model/layers.h"

namespace perfplugin::dal {

class performanceDalImpl final : public model::PerformanceDal {
 public:
  explicit performanceDalImpl(std::shared_ptr<model::PerformanceDalDependencies> factory)
      : factory_(std::move(factory)) {}

  // The JSON text form of `v` (records in declaration order, three blanks of
  // indentation, a final line feed) from the provider's JSON writer. Failure:
  // the writer's error unchanged ("ErrJSONFailedToSerialize" for a value the
  // text form cannot hold, such as NaN), no bytes.
  Result<std::string> SerializeObject(const json::AnyValue& v) override;

 private:
  const std::shared_ptr<model::PerformanceDalDependencies> factory_;
};

class PerformanceDalFactoryImpl {
 public:
  // A new performanceDalImpl holding `d`.
  std::shared_ptr<model::PerformanceDal> GetPerformanceDal(
      std::shared_ptr<model::PerformanceDalDependencies> d) const;
};

}  // namespace perfplugin::dal
