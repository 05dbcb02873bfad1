// The cost of one logged line, appended to a log file in a fresh directory.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "pluginlib/logging/logging.h"

namespace perfplugin::logging {
namespace {

class ScratchDir {
 public:
  ScratchDir() {
    const char* root = std::getenv("TMPDIR");
    path_ = std::string(root != nullptr && *root != '\0' ? root : "/tmp") + "/logging_bench.XXXXXX";
    if (::mkdtemp(path_.data()) == nullptr) path_.clear();
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// range(0): the logger's own size limit in megabytes (0: no size check).
void BM_LogfLine(benchmark::State& state) {
  ScratchDir dir;
  loggerFactoryImpl factory;
  const std::string path = dir.path() + "/bench.log";
  Result<std::shared_ptr<Logger>> logger = factory.Init(Config{kInfo, state.range(0), 5, path});
  if (!logger.ok()) {
    state.SkipWithError(logger.error()->Error().c_str());
    return;
  }
  // Every line has the length of the first.
  (*logger)->Logf(kWarn, "Response failure: Status %d for %s", 500, "memory");
  std::error_code ec;
  const auto line_bytes = static_cast<std::int64_t>(std::filesystem::file_size(path, ec));
  int i = 0;
  for (auto _ : state) {
    (*logger)->Logf(kWarn, "Response failure: Status %d for %s", 500 + (i++ % 7), "memory");
  }
  state.SetBytesProcessed(line_bytes * state.iterations());
}
BENCHMARK(BM_LogfLine)->Arg(0)->Arg(10)->UseRealTime();

// A message above the allowed level: the gate alone.
void BM_GatedLine(benchmark::State& state) {
  ScratchDir dir;
  loggerFactoryImpl factory;
  Result<std::shared_ptr<Logger>> logger =
      factory.Init(Config{kError, 10, 5, dir.path() + "/bench.log"});
  if (!logger.ok()) {
    state.SkipWithError(logger.error()->Error().c_str());
    return;
  }
  for (auto _ : state) (*logger)->Logf(kDebug, "Response failure: Status %d", 500);
}
BENCHMARK(BM_GatedLine);

}  // namespace
}  // namespace perfplugin::logging
