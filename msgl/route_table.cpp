// The route table: which configured template leads to which handler
// operation, in the order the routes are matched.
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "msgl/listener.h"

namespace perfplugin::msgl {
namespace {

using Operation = model::ProcessPerformance::Answer (model::ProcessPerformance::*)(
    std::shared_ptr<protocol::Request>);

struct RouteEntry {
  std::string model::PerfPluginPath::*path;
  Operation handle;
};

// The first matching template wins, so this order decides between routes
// configured with overlapping templates.
constexpr std::array<RouteEntry, 8> kRouteTable{{
    {&model::PerfPluginPath::Processor, &model::ProcessPerformance::ProcessProcessor},
    {&model::PerfPluginPath::Memory, &model::ProcessPerformance::ProcessMemory},
    {&model::PerfPluginPath::Network, &model::ProcessPerformance::ProcessNetwork},
    {&model::PerfPluginPath::Storage, &model::ProcessPerformance::ProcessStorage},
    {&model::PerfPluginPath::Process, &model::ProcessPerformance::ProcessProcess},
    {&model::PerfPluginPath::PerformanceCollection,
     &model::ProcessPerformance::PerformanceCollection},
    {&model::PerfPluginPath::ProcessorIndex, &model::ProcessPerformance::ProcessorIndex},
    {&model::PerfPluginPath::Configuration, &model::ProcessPerformance::ProcessConfiguration},
}};

}  // namespace

void processPerformanceImpl::registerRoutes() {
  // Every route gets a handler object of its own, all made before any route.
  std::array<std::shared_ptr<model::ProcessPerformance>, kRouteTable.size()> handlers;
  for (auto& handler : handlers) {
    handler = dependencies_->GetProcessPerformance(dependencies_, cfg_);
  }
  std::vector<std::shared_ptr<protocol::Route>> routes;
  routes.reserve(kRouteTable.size());
  for (std::size_t i = 0; i < kRouteTable.size(); ++i) {
    auto route = std::make_shared<protocol::Route>();
    route->Path = cfg_->PluginPath.*kRouteTable[i].path;
    route->Handle = [handler = handlers[i], op = kRouteTable[i].handle](
                        std::shared_ptr<protocol::Request> req) {
      return ((*handler).*op)(std::move(req));
    };
    routes.push_back(std::move(route));
  }
  server_->RegisterRoutes(routes);
}

}  // namespace perfplugin::msgl
