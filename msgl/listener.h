// The listener: carries the run's one request from standard input to the
// handler of its route and exactly one response back to standard output.
//
// Start-up builds it once through PerformanceListenerFactory, which loads the
// configuration and applies its log settings to the process-wide logger
// factory, and calls Process once. One thread of control; no locks.
#pragma once

#include <memory>
#include <string_view>

#include "model/config.h"
#include "model/dependencies.h"
#include "model/layers.h"
#include "pluginlib/logging/logging.h"
#include "pluginlib/plugin/protocol/protocol.h"

namespace perfplugin::msgl {

// The plain error of a path that matches no route (no code, no stack).
inline constexpr char kErrInvalidPluginPath[] = "ErrInvalidPluginPath";

// LogLevelFromName()
//
// The level the configuration's "logLevel" names: "OFF" 0, "FATAL" 10,
// "ERROR" 20, "WARN" 30, "INFO" 40, "DEBUG" 50, compared exactly (letter
// case, no trimming); any other text, the empty text included, 40.
logging::LogLevel LogLevelFromName(std::string_view name);

class processPerformanceImpl final : public model::PerformanceListener {
 public:
  processPerformanceImpl(std::shared_ptr<model::PerformanceServiceDependencies> dependencies,
                         std::shared_ptr<const model::PerfPluginConfig> cfg,
                         std::shared_ptr<logging::Logger> logger)
      : dependencies_(std::move(dependencies)), cfg_(std::move(cfg)), logger_(std::move(logger)) {}

  // Builds the server over the provider's reader and writer, registers the
  // eight routes, reads the request and sends exactly one response:
  //   - the request cannot be read: 500, "ErrPluginMsgListener" around the
  //     read error;
  //   - no route matches: 404, the plain error "ErrInvalidPluginPath";
  //   - the handler fails: 500, the handler's error unchanged;
  //   - the handler gives neither a response nor an error: 500,
  //     "ErrPluginMsgListener" with no inner error;
  //   - otherwise the handler's response.
  // Returns the error answered (null when the handler's response went out);
  // a failed write of the response is ignored on every path.
  [[nodiscard]] Error Process() override;

 private:
  // Eight handler objects, one per route, then the eight routes in the
  // order processor, memory, network, storage, process, collection,
  // processor index, configuration, with the templates of the configuration
  // record; all registered in one call. An empty template is registered too
  // and never matches.
  void registerRoutes();

  // Logs "Response failure: Status %d" at ERROR, turns `res` (a new response
  // when null) into the error response of `status` and `err`, and sends it.
  void sendErrorResponse(protocol::ResponseStatus status, std::shared_ptr<protocol::Response> res,
                         const Error& err);

  std::shared_ptr<protocol::Server> server_;
  const std::shared_ptr<model::PerformanceServiceDependencies> dependencies_;
  const std::shared_ptr<const model::PerfPluginConfig> cfg_;
  const std::shared_ptr<logging::Logger> logger_;
};

// PerformanceListenerFactory
//
// Stateless; one of the factories the dependency provider combines.
class PerformanceListenerFactory {
 public:
  // Loads the configuration once through the provider's configuration
  // service (its error ignored: the service falls back to defaults), then
  // updates the process-wide logger factory with the configured level
  // (LogLevelFromName), size limit and number of old files, and the
  // command-line log path. A size limit or number of old files that is
  // absent, zero or negative leaves the factory's current value (the
  // start-up settings) in force. The update's result is ignored. Returns a
  // new listener holding the provider, the record and a logger taken after
  // the update. Cannot fail.
  std::shared_ptr<model::PerformanceListener> GetPerformanceListener(
      std::shared_ptr<model::PerformanceServiceDependencies> deps) const;
};

}  // namespace perfplugin::msgl
