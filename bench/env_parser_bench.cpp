// Throughput of the line parser, and the cost of the environment helpers'
// child programs and directory listings.
#include <benchmark/benchmark.h>

#include <string>

#include "pluginlib/env/env.h"
#include "pluginlib/procParser/proc_parser.h"

namespace perfplugin {
namespace {

// A read-close stream over an in-memory string, so the parser reads no file; Close reports no
// error, and each instance serves a single pass because reading consumes the string.
class TextInput final : public stream::ReadCloser {
 public:
  explicit TextInput(const std::string& text) : reader_(text) {}
  stream::ReadResult Read(char* buf, std::size_t len) override { return reader_.Read(buf, len); }
  Error Close() override { return nullptr; }

 private:
  stream::StringReader reader_;
};

// Key-value lines of one fixed shape: for i = 2 the line is "Counter2:      2000006 kB", that is a
// key, a colon, a padded value and a unit.
std::string MemInfoText(int lines) {
  std::string text;
  for (int i = 0; i < lines; ++i) {
    text += "Counter" + std::to_string(i) + ":      " + std::to_string(1000003 * i) + " kB\n";
  }
  return text;
}

// Whitespace-separated rows: a cpuN label followed by the same ten numbers on every line.
std::string TabularText(int lines) {
  std::string text;
  for (int i = 0; i < lines; ++i) {
    text += "cpu" + std::to_string(i) + " 4705 356 584 3699176 23060 0 277 0 0 0\n";
  }
  return text;
}

void Parse(benchmark::State& state, procParser::Mode mode, const std::string& text) {
  std::unique_ptr<procParser::Parser> parser = procParser::ParserFactoryImpl().GetParser();
  procParser::Config cfg;
  cfg.ParserMode = mode;
  cfg.IgnoreNewLine = true;
  for (auto _ : state) {
    // Built anew each pass, since the previous parse consumed the previous reader.
    TextInput in(text);
    Result<procParser::Data> data = parser->Parse(cfg, in);
    if (!data.ok()) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(data);
  }
  // Each pass parses the whole text, so the bytes processed are the passes times the text length,
  // and the report gives the parser's throughput.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_ParseKeyValue(benchmark::State& state) {
  Parse(state, procParser::kModeKeyValue, MemInfoText(static_cast<int>(state.range(0))));
}
// The argument is the line count, 50 and 5000 lines.
BENCHMARK(BM_ParseKeyValue)->Arg(50)->Arg(5000);

void BM_ParseTabular(benchmark::State& state) {
  Parse(state, procParser::kModeTabular, TabularText(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_ParseTabular)->Arg(50)->Arg(5000);

void BM_CommandReader(benchmark::State& state) {
  std::unique_ptr<env::Env> env = env::FactoryEnvImpl().GetEnv();
  for (auto _ : state) {
    // Each pass starts the "true" program with no arguments, so the timing includes a child
    // program's start and exit.
    env::ReaderWithError r = env->GetCommandReader("true", {});
    if (r.err) state.SkipWithError("true failed");
  }
}
BENCHMARK(BM_CommandReader)->Unit(benchmark::kMicrosecond);

void BM_DirectoryFileCount(benchmark::State& state) {
  std::unique_ptr<env::Env> env = env::FactoryEnvImpl().GetEnv();
  for (auto _ : state) {
    auto r = env->GetDirectoryFileCount("/proc/self/%s", {{"fd", "task", "ns"}});
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_DirectoryFileCount)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace perfplugin

BENCHMARK_MAIN();
