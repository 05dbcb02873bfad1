// One request's way through the standard-stream server: reading and routing
// the request, and writing the answer.
#include <benchmark/benchmark.h>

#include <string>

#include "pluginlib/plugin/protocol/http/router.h"
#include "pluginlib/plugin/protocol/http/server_http.h"
#include "pluginlib/plugin/protocol/http/response_writer.h"

namespace perfplugin::http {
namespace {

const char* const kTemplates[] = {
    "/performance/memory",  "/performance/processor",  "/performance/processor/{index}",
    "/performance/storage", "/performance/network",    "/performance/process",
    "/performance/collection", "/performance/config",
};

std::vector<std::shared_ptr<protocol::Route>> Routes() {
  std::vector<std::shared_ptr<protocol::Route>> routes;
  for (const char* t : kTemplates) {
    auto r = std::make_shared<protocol::Route>();
    r->Path = t;
    routes.push_back(r);
  }
  return routes;
}

// Building the server, registering the eight routes, reading and routing
// one request: what every run does before its handler starts.
void BM_ReceiveRequest(benchmark::State& state) {
  const std::string input =
      "GET /performance/processor/3 HTTP/1.1\r\nHost: localhost\r\nUser-Agent: agent\r\n"
      "Accept: */*\r\n\r\n";
  auto routes = Routes();
  auto out = std::make_shared<stream::StringWriter>();
  for (auto _ : state) {
    auto server = ServerHTTPFactory().GetServer(std::make_shared<stream::StringReader>(input), out);
    server->RegisterRoutes(routes);
    auto req = server->ReceiveRequest();
    benchmark::DoNotOptimize(req);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_ReceiveRequest);

// Matching alone, against the last of the eight templates.
void BM_RouterFind(benchmark::State& state) {
  PathRouter r;
  for (const char* t : kTemplates) r.Add(t);
  for (auto _ : state) benchmark::DoNotOptimize(r.Find("/performance/config"));
}
BENCHMARK(BM_RouterFind);

// A run's routing of one template whose variable read comes after the
// given number of nested groups in another variable: adding it, then one
// match. 500 groups are about the most a template within the bound on its
// length holds.
void BM_RouterNestedGroups(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::string tmpl = "/p/{deep:" + std::string(n, '(') + "a" + std::string(n, ')') + "}/{index}";
  for (auto _ : state) {
    PathRouter r;
    r.Add(tmpl);
    benchmark::DoNotOptimize(r.Find("/p/a/7"));
  }
}
BENCHMARK(BM_RouterNestedGroups)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond);

// Writing an answer with a JSON body of the given size.
void BM_WriteResponse(benchmark::State& state) {
  std::string body(static_cast<std::size_t>(state.range(0)), 'x');
  for (auto _ : state) {
    protocol::Response res;
    res.Headers = {{"Content-Type", {"text/json"}},
                   {"Quillmore-Plugin-Broker-Path", {"/performanceMemory"}},
                   {"Quillmore-Plugin-Persist-Data", {"true"}}};
    res.Body = std::make_shared<stream::StringReader>(body);
    stream::StringWriter w;
    benchmark::DoNotOptimize(responseSerializeRaw(res, w));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WriteResponse)->Arg(4 << 10)->Arg(1 << 20);

}  // namespace
}  // namespace perfplugin::http

BENCHMARK_MAIN();
