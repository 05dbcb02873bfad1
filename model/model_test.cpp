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

// A getter that a view reaches through two bases (GetEnv through the
// configuration's and the collector's views) is declared again in it, so a
// call through the view is not ambiguous.
template <typename View>
concept CallsGetEnv = requires(View& v) { v.GetEnv(); };
static_assert(CallsGetEnv<PerformanceProcessServiceDependencies>);
static_assert(CallsGetEnv<PerformanceServiceDependencies>);

// The provider behind these views is main::factory; its objects are tested
// in main/factory_test.cpp. This file checks the views alone, at compile time.

}  // namespace
}  // namespace perfplugin::model
