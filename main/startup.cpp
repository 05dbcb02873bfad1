#include "main/startup.h"

#include <exception>
#include <memory>
#include <string>

#include "main/factory.h"
#include "main/standard_streams.h"
#include "pluginlib/clar/clar.h"
#include "pluginlib/exception/exception.h"
#include "pluginlib/fmtverbs/fmtverbs.h"
#include "pluginlib/logging/logging.h"
#include "pluginlib/plugin/protocol/http/response_writer.h"
#include "pluginlib/plugin/protocol/protocol.h"
#include "pluginlib/pluginUtils/standard_io.h"

namespace perfplugin::main {
namespace {

constexpr char kDefaultConfigPath[] = "performance_agent_plugin_cfg.json";
constexpr char kDefaultLogPath[] = "performance_agent_plugin.log";
constexpr std::int32_t kConfigPathIndex = 1;
constexpr std::int32_t kLogPathIndex = 2;

// Answers an escaped exception, unless a response was begun already.
Error AnswerEscapedException(const std::string& what) {
  Error err = exception::New("ErrPluginMsgListener", NewError(what));
  if (StandardOutputWritten()) return err;
  protocol::Response res;
  res.SetError(500, err);
  std::shared_ptr<stream::Writer> out = factory().GetWriter();
  (void)http::responseSerializeRaw(res, *out);
  return err;
}

}  // namespace

void Run(const std::vector<std::string>& args) {
  Run(args, [] {
    auto provider = std::make_shared<factory>();
    return provider->GetPerformanceListener(provider);
  });
}

void Run(const std::vector<std::string>& args, const ListenerMaker& make_listener) {
  // An agent that stopped reading must not end the run: the write then fails
  // and is ignored like any failed write of the answer, the outcome is still
  // logged and the exit status stays 0.
  IgnoreBrokenPipe();

  std::shared_ptr<logging::Logger> startupLogger;
  try {
    std::shared_ptr<clar::ServiceInit> settings = clar::ServiceInitFactoryImpl().GetServiceInit();
    settings->SetupOsArgs(kDefaultConfigPath, kDefaultLogPath, args, kConfigPathIndex,
                          kLogPathIndex);

    logging::Config config{logging::kInfo, 10, 5, settings->GetLogFilePath()};
    Result<std::shared_ptr<logging::Logger>> init = logging::logF().Init(config);
    if (!init.ok()) {
      // In place of a response: the agent gets no HTTP answer at all.
      (void)pluginUtils::StandardIOWriterImpl().GetWriter()->Write(
          fmtverbs::Sprintf("%v\n", init.error()));
      return;
    }
    startupLogger = *init;
  } catch (...) {
    return;  // nothing may be written before the log is open
  }

  Error err;
  try {
    std::shared_ptr<model::PerformanceListener> listener = make_listener();
    err = listener->Process();
  } catch (const std::exception& e) {
    err = AnswerEscapedException(e.what());
  } catch (...) {
    err = AnswerEscapedException("unknown exception");
  }
  if (err) startupLogger->Logf(logging::kError, "Error retrieving perf data %+v", err);
}

}  // namespace perfplugin::main
