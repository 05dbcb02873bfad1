// The JSON writer on a process answer of 2,000 processes, and the reader on a
// configuration file of about 10 KB (read whole from disk, as at start-up).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "model/config.h"
#include "pluginlib/json/json.h"
#include "resourceModel/performance/performance.h"

namespace perfplugin::json {
namespace {

using record::Field;

using performance::PerformanceProcess;
using performance::PerformanceProcesses;

// Builds an answer of n processes that share one fixed timestamp, with numbers that vary with i so
// the writer encodes distinct values: for i = 9 the fifth member is 4000 + 9 * 4 = 4036 and the
// last number is (1 << 20) * (9 % 97 + 1) = 10 MiB.
PerformanceProcesses MakeProcesses(int n) {
  const record::Time now = record::Time::Date(2024, 3, 5, 14, 7, 31, 123456700);
  PerformanceProcesses p{now, performance::kCreatedByQuillmoreAgent, "processes", "process",
                         std::vector<PerformanceProcess>()};
  for (int i = 0; i < n; ++i) {
    p.Processes->push_back(PerformanceProcess{
        now, p.CreatedBy, i, "svchost#" + std::to_string(i), 4000 + i * 4, "process",
        (i % 7) * 1.37 + i * 1e-3, 200 + i, 10 + i % 30, (std::int64_t{1} << 20) * (i % 97 + 1),
        "NT AUTHORITY\\SYSTEM <svc>"});
  }
  return p;
}

void BM_SerializeProcesses(benchmark::State& state) {
  const PerformanceProcesses p = MakeProcesses(2000);
  auto writer = FactoryJSONImpl().GetSerializerJSON();
  std::size_t bytes = 0;
  for (auto _ : state) {
    Result<std::string> out = writer->WriteByteStream(p);
    if (!out.ok()) state.SkipWithError("encoding failed");
    // Every pass encodes the same answer, so the size from the last pass stands for all of them.
    bytes = out->size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["text_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SerializeProcesses)->Unit(benchmark::kMicrosecond);

// A configuration file of about 10 KB: the usual members, many suffixes and
// members the record does not know, in the writer's own layout.
class ConfigFile {
 public:
  // Builds the content as a generic object, encodes it with the same JSON writer and writes it to
  // a new temporary file; 8 paths, 150 suffixes and 60 history entries make up most of its size.
  ConfigFile() {
    Object cfg;
    Object paths;
    for (const char* k : {"memory", "processor", "storage", "network", "process",
                          "performanceCollection", "processorIndex", "configuration"}) {
      paths[k] = std::string("/performance/") + k;
    }
    Object suffixes;
    for (int i = 0; i < 150; ++i) suffixes["metric" + std::to_string(i)] = "/performanceMetric" + std::to_string(i);
    Array history;
    for (int i = 0; i < 60; ++i) {
      Object entry;
      entry["at"] = 1.7e9 + i;
      entry["level"] = "INFO";
      history.emplace_back(std::move(entry));
    }
    cfg["pluginPath"] = std::move(paths);
    cfg["urlSuffix"] = std::move(suffixes);
    cfg["history"] = std::move(history);
    cfg["maxProcess"] = 25;
    cfg["logLevel"] = "DEBUG";
    cfg["MaxLogFileSizeInMB"] = 20;
    cfg["OldLogFileToKeep"] = 3;
    Result<std::string> text = FactoryJSONImpl().GetSerializerJSON()->WriteByteStream(cfg);
    // mkstemp replaces the trailing XXXXXX in place with a unique suffix and opens the file, so
    // tmpl then holds the name that path_ keeps.
    char tmpl[] = "/tmp/json_bench_cfg.XXXXXX";
    int fd = ::mkstemp(tmpl);
    path_ = tmpl;
    size_ = text->size();
    (void)!::write(fd, text->data(), text->size());
    ::close(fd);
  }
  // Removes the file when the benchmark function ends, since each ReadConfig call creates its own
  // file.
  ~ConfigFile() { ::unlink(path_.c_str()); }
  const std::string& path() const { return path_; }
  std::size_t size() const { return size_; }

 private:
  std::string path_;
  std::size_t size_ = 0;
};

template <typename Target>
void ReadConfig(benchmark::State& state) {
  ConfigFile file;
  auto reader = FactoryJSONImpl().GetDeserializerJSON();
  for (auto _ : state) {
    // A fresh value-initialized target each pass, so no member read in an earlier pass carries
    // over; ReadFile signals failure by returning a non-null error.
    Target t{};
    if (reader->ReadFile(&t, file.path()) != nullptr) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(t);
  }
  // Every pass reads the whole file, so the bytes processed are the passes times the file size.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
  state.counters["file_bytes"] = static_cast<double>(file.size());
}

// Reads into the typed configuration record; compare it with the generic read below, which uses
// the same kind of file.
void BM_ReadConfigRecord(benchmark::State& state) { ReadConfig<model::PerfPluginConfig>(state); }
BENCHMARK(BM_ReadConfigRecord)->Unit(benchmark::kMicrosecond);

// The configuration route's generic read of the same file.
void BM_ReadConfigGeneric(benchmark::State& state) { ReadConfig<Object>(state); }
BENCHMARK(BM_ReadConfigGeneric)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace perfplugin::json
