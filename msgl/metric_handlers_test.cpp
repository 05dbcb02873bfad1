/*
 * Tests of the handler operations: through the listener for the exact bytes on standard output,
 * and directly on handler objects for headers, error wrapping, call order and build counts. A
 * fixed clock makes every stamp read kStampText. The fake provider's script supplies each
 * service's record and an optional error per service name, and records the calls made
 * ("processor[7]" for an index lookup) and the number of services built. Handler makes an object
 * through ProcessPerformanceFactoryImpl over the record given, or over the defaults as
 * resolveValues fills them.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "msgl/listener.h"
#include "msgl/msgl_test_util.h"
#include "msgl/process_performance.h"
#include "pluginlib/exception/exception.h"
#include "pluginlib/record/clock.h"
#include "services/resolve_conf.h"

namespace perfplugin::msgl {
namespace {

using namespace msgl::testing;

const record::Time kStamp = record::Time::Date(2024, 3, 5, 9, 41, 27, 512345600);
// The stamp's 512345600 nanoseconds are shown as seven fractional digits, .5123456.
constexpr char kStampText[] = "2024-03-05T09:41:27.5123456Z";

// The scripted records of every test: the memory figures of a real answer,
// small records for the others.
void FillRecords(Script& s) {
  // FillRecords fills the scripted records in place, through the script's pointers.
  auto& m = *s.memory;
  m.CreateTimeUTC = kStamp;
  m.CreatedBy = performance::kCreatedByAgent;
  m.Name = "memory";
  m.Type = "performanceMemory";
  m.PhysicalTotalBytes = 8589934592;
  m.PhysicalInUseBytes = 5368709120;
  m.PhysicalAvailableBytes = 3221225472;
  m.VirtualTotalBytes = 12884901888;
  m.VirtualInUseBytes = 7516192768;
  m.VirtualAvailableBytes = 5368709120;
  m.PercentCommittedInUseBytes = 58;
  m.CommittedBytes = 7470505984;
  m.FreeSystemPageTableEntriesBytes = 16777215;
  m.PoolNonPagedBytes = 301989888;
  m.PagesPerSecondBytes = 12;

  auto& p = *s.processors;
  p.CreateTimeUTC = kStamp;
  p.CreatedBy = performance::kCreatedByAgent;
  p.Name = "processors";
  p.Type = "performanceProcessors";
  p.Metric.PercentUtil = 12.5;

  auto& st = *s.storages;
  st.CreateTimeUTC = kStamp;
  st.CreatedBy = performance::kCreatedByAgent;
  st.Name = "storages";
  st.Type = "performanceStorages";
  // emplace() makes the list present but empty, and it serialises as []. A list left unset, such
  // as the network's interface, serialises as null.
  st.Storages.emplace();

  auto& n = *s.network;
  n.CreateTimeUTC = kStamp;
  n.CreatedBy = performance::kCreatedByAgent;
  n.Name = "network";
  n.Type = "performanceNetwork";

  auto& pr = *s.processes;
  pr.CreateTimeUTC = kStamp;
  // The processes record uses the other creator constant, which serialises as
  // "/quillmore/agent/plugin/performance".
  pr.CreatedBy = performance::kCreatedByQuillmoreAgent;
  pr.Name = "processes";
  pr.Type = "performanceProcesses";
  pr.Processes.emplace();
}

// Members come in declaration order with a three-space indent, and unset figures appear as 0. The
// body ends with a line feed. The storages and processes bodies have no "index" member; the other
// three do.
const std::string kMemoryBody = std::string(R"({
   "createTimeUTC": ")") + kStampText + R"(",
   "createdBy": "/agent/plugin/performance",
   "index": 0,
   "name": "memory",
   "type": "performanceMemory",
   "physicalTotalBytes": 8589934592,
   "physicalInUseBytes": 5368709120,
   "physicalAvailableBytes": 3221225472,
   "virtualTotalBytes": 12884901888,
   "virtualInUseBytes": 7516192768,
   "virtualAvailableBytes": 5368709120,
   "percentCommittedInUseBytes": 58,
   "committedBytes": 7470505984,
   "freeSystemPageTableEntriesBytes": 16777215,
   "poolNonPagedBytes": 301989888,
   "pagesPerSecondBytes": 12,
   "swapinPerSecondBytes": 0,
   "swapoutPerSecondBytes": 0,
   "pagesOutputPerSec": 0
}
)";

// Only percentUtil is set; the other metric figures come out as 0, and the unset cpu list as null.
const std::string kProcessorsBody = std::string(R"({
   "createTimeUTC": ")") + kStampText + R"(",
   "createdBy": "/agent/plugin/performance",
   "index": 0,
   "name": "processors",
   "type": "performanceProcessors",
   "metric": {
      "numOfProcesses": 0,
      "percentIOTime": 0,
      "percentIdleTime": 0,
      "percentInterruptTime": 0,
      "percentSystemTime": 0,
      "percentUserTime": 0,
      "percentUtil": 12.5,
      "interruptsPerSec": 0
   },
   "cpus": null
}
)";

const std::string kStoragesBody = std::string(R"({
   "createTimeUTC": ")") + kStampText + R"(",
   "createdBy": "/agent/plugin/performance",
   "name": "storages",
   "type": "performanceStorages",
   "storages": []
}
)";

const std::string kNetworkBody = std::string(R"({
   "createTimeUTC": ")") + kStampText + R"(",
   "createdBy": "/agent/plugin/performance",
   "index": 0,
   "name": "network",
   "type": "performanceNetwork",
   "interface": null
}
)";

const std::string kProcessesBody = std::string(R"({
   "createTimeUTC": ")") + kStampText + R"(",
   "createdBy": "/quillmore/agent/plugin/performance",
   "name": "processes",
   "type": "performanceProcesses",
   "processes": []
}
)";

// A single-metric body as an element of a collection list: every line moved
// right by two levels, the final line feed dropped.
std::string AsElement(const std::string& body) {
  // Six spaces equal two three-space levels. "{\n   \"a\"\n}\n" becomes "      {\n         \"a\"\n
  // }". The loop stops before the final character, so the closing line feed is dropped and no
  // indent follows it.
  std::string out = "      ";
  for (std::size_t i = 0; i + 1 < body.size(); ++i) {
    out += body[i];
    if (body[i] == '\n') out += "      ";
  }
  return out;
}

// The collection's lists come in the order processors, memory, storages, network, processes, each
// holding one element indented two levels.
const std::string kCollectionBody = std::string(R"({
   "createTimeUTC": ")") + kStampText + R"(",
   "createdBy": "/quillmore/agent/plugin/performance",
   "name": "performanceCollection",
   "type": "performanceCollection",
   "processors": [
)" + AsElement(kProcessorsBody) + R"(
   ],
   "memory": [
)" + AsElement(kMemoryBody) + R"(
   ],
   "storages": [
)" + AsElement(kStoragesBody) + R"(
   ],
   "network": [
)" + AsElement(kNetworkBody) + R"(
   ],
   "processes": [
)" + AsElement(kProcessesBody) + R"(
   ]
}
)";

// The head of a successful metric answer: JSON content, the broker path, and the persist flag set
// to true.
std::string Head(const std::string& suffix) {
  return "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/json\r\n"
         "Quillmore-Plugin-Broker-Path: " +
         suffix + "\r\nQuillmore-Plugin-Persist-Data: true\r\n\r\n";
}

class MetricRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    services::TEST_ResetConfigCache();
    ResetLogger();
    cfg_ = dir_.Join("cfg.json");
  }
  void TearDown() override { services::TEST_ResetConfigCache(); }

  std::shared_ptr<FakeProvider> Provider(const std::string& input = "") {
    auto p = FakeProvider::Make(cfg_, TestLogPath(), input);
    FillRecords(p->script);
    return p;
  }

  // A handler object over `config` (the defaults when null).
  std::shared_ptr<model::ProcessPerformance> Handler(
      const std::shared_ptr<FakeProvider>& p,
      std::shared_ptr<model::PerfPluginConfig> config = nullptr) {
    // Without a record, defaults are resolved the way the configuration service resolves them, so
    // the object sees what a run with no file would.
    if (!config) {
      config = std::make_shared<model::PerfPluginConfig>();
      services::resolveConf::resolveValues(*config);
    }
    return ProcessPerformanceFactoryImpl().GetProcessPerformance(p, config);
  }

  TempDir dir_;
  std::string cfg_;
  // The fixed clock is declared before its scope guard, so the guard is destroyed first and never
  // points at a destroyed clock.
  record::FixedClock clock_{kStamp};
  record::ScopedClock scoped_{&clock_};
};

// Whole answers as standard output carries them, for every metric route.
TEST_F(MetricRoutesTest, ExactAnswerBytes) {
  // The collection and processor-index routes have no default templates, so the file adds them.
  WriteFile(cfg_, R"({"pluginPath": {"performanceCollection": "/performance/collection",
                      "processorIndex": "/performance/processor/{index}"}})");
  struct Case {
    const char* path;
    std::string answer;
    std::vector<std::string> calls;
  } cases[] = {
      {"/performance/memory", Head("/performanceMemory") + kMemoryBody, {"memory"}},
      {"/performance/processor", Head("/performanceProcessor") + kProcessorsBody, {"processor"}},
      {"/performance/storage", Head("/performanceStorage") + kStoragesBody, {"storage"}},
      {"/performance/network", Head("/performanceNetwork") + kNetworkBody, {"network"}},
      {"/performance/process", Head("/performanceProcess") + kProcessesBody, {"process"}},
      {"/performance/processor/7", Head("/performanceProcessor") + kProcessorsBody,
       {"processor[7]"}},
      {"/performance/collection", Head("/performanceCollection") + kCollectionBody,
       {"processor", "memory", "storage", "network", "process"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The request has no headers at all, and it is still read.
    auto p = Provider(std::string("GET ") + c.path + " HTTP/1.1\r\n\r\n");
    EXPECT_EQ(PerformanceListenerFactory().GetPerformanceListener(p)->Process(), nullptr);
    EXPECT_EQ(p->output->str(), c.answer);
    // The collection asks its services in the order processor, memory, storage, network, process.
    EXPECT_EQ(p->script.calls, c.calls);
  }
}

// The headers as the handler stores them: exactly these names, one value
// each; the broker path only with a suffix, which goes out unchanged.
TEST_F(MetricRoutesTest, ResponseHeaders) {
  using H = protocol::Headers;
  auto with_table = std::make_shared<model::PerfPluginConfig>();
  // "Memory" sits beside "memory" as a separate key, and processor has an empty value.
  with_table->URLSuffix = std::map<std::string, std::string>{
      {"memory", "/x/y"}, {"processor", ""}, {"Memory", "/wrong"}};
  // A record whose URLSuffix table is absent altogether.
  auto no_table = std::make_shared<model::PerfPluginConfig>();

  struct Case {
    const char* name;
    std::shared_ptr<model::PerfPluginConfig> config;
    model::ProcessPerformance::Answer (model::ProcessPerformance::*op)(
        std::shared_ptr<protocol::Request>);
    H headers;
  } cases[] = {
      {"configured suffix", with_table, &model::ProcessPerformance::ProcessMemory,
       H{{"Content-Type", {"text/json"}},
         {"Quillmore-Plugin-Broker-Path", {"/x/y"}},
         {"Quillmore-Plugin-Persist-Data", {"true"}}}},
      {"empty suffix", with_table, &model::ProcessPerformance::ProcessProcessor,
       H{{"Content-Type", {"text/json"}}, {"Quillmore-Plugin-Persist-Data", {"true"}}}},
      {"absent key", with_table, &model::ProcessPerformance::ProcessNetwork,
       H{{"Content-Type", {"text/json"}}, {"Quillmore-Plugin-Persist-Data", {"true"}}}},
      {"absent table", no_table, &model::ProcessPerformance::PerformanceCollection,
       H{{"Content-Type", {"text/json"}}, {"Quillmore-Plugin-Persist-Data", {"true"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = Provider();
    auto handler = Handler(p, c.config);
    auto answer = ((*handler).*c.op)(MakeRequest());
    ASSERT_TRUE(answer.ok()) << CodeOf(answer.error());
    EXPECT_EQ((*answer)->Status, 200);
    // Headers are compared as a whole. An empty or missing suffix leaves out the broker-path
    // header rather than sending it empty.
    EXPECT_EQ((*answer)->Headers, c.headers);
    EXPECT_EQ(BodyOf(**answer).back(), '\n');
  }
  // Lookups never add entries to the shared record.
  EXPECT_EQ(with_table->URLSuffix->size(), 3u);
  EXPECT_FALSE(no_table->URLSuffix.has_value());
}

using Op = model::ProcessPerformance::Answer (model::ProcessPerformance::*)(
    std::shared_ptr<protocol::Request>);

// A single-metric service error comes back wrapped once.
TEST_F(MetricRoutesTest, SingleMetricServiceErrorIsWrapped) {
  struct Case {
    const char* service;
    Op op;
  } cases[] = {
      {"processor", &model::ProcessPerformance::ProcessProcessor},
      {"memory", &model::ProcessPerformance::ProcessMemory},
      {"network", &model::ProcessPerformance::ProcessNetwork},
      {"storage", &model::ProcessPerformance::ProcessStorage},
      {"process", &model::ProcessPerformance::ProcessProcess},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.service);
    auto p = Provider();
    // The cause has its own inner error. "Wrapped once" means the outer error's inner error is the
    // cause itself.
    Error cause = exception::New("ErrPluginService", exception::New("ErrMemory"));
    p->script.errors[c.service] = cause;
    auto answer = ((*Handler(p)).*c.op)(MakeRequest());
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(CodeOf(answer.error()), "ErrPluginMsgListener");
    EXPECT_EQ(exception::AsException(answer.error())->GetInnerError(), cause);
    // Only the asked service was called; no other service ran.
    EXPECT_EQ(p->script.calls, std::vector<std::string>{c.service});
  }
}

// The collection asks its services in a fixed order and stops at the first
// error, which it returns as the service gave it.
TEST_F(MetricRoutesTest, CollectionStopsAtFirstFailingService) {
  const std::vector<std::string> order = {"processor", "memory", "storage", "network", "process"};
  for (std::size_t failing = 0; failing < order.size(); ++failing) {
    SCOPED_TRACE(order[failing]);
    auto p = Provider();
    Error cause = exception::New("ErrPluginService", exception::New("ErrStorage"));
    p->script.errors[order[failing]] = cause;
    // A later service failing too is never reached.
    if (failing + 1 < order.size()) p->script.errors[order[failing + 1]] = NewError("later");
    auto answer = Handler(p)->PerformanceCollection(MakeRequest());
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), cause) << "unwrapped";
    // The calls run up to and including the failing service. The build count equals the call
    // count, because each service is built just before its call.
    EXPECT_EQ(p->script.calls,
              std::vector<std::string>(order.begin(), order.begin() + failing + 1));
    EXPECT_EQ(p->script.built, static_cast<int>(failing + 1));
  }
}

// The collection takes its one stamp after the fifth service answered (the
// services stamp their records first).
TEST_F(MetricRoutesTest, CollectionStampedOnceAfterFifthService) {
  // Each reading of the clock moves it on by 1000.
  record::SteppingClock stepping(kStamp, 1000);
  record::ScopedClock scoped(&stepping);
  auto p = Provider();
  auto answer = Handler(p)->PerformanceCollection(MakeRequest());
  ASSERT_TRUE(answer.ok());
  // Six readings: five while the services answer, one for the collection's stamp.
  EXPECT_EQ(stepping.calls(), 6);
  // The sixth reading is kStamp plus five steps. As the expected text shows, this moves the
  // seventh fractional digit from .5123456 to .5123506.
  EXPECT_THAT(BodyOf(**answer),
              ::testing::StartsWith("{\n   \"createTimeUTC\": \"2024-03-05T09:41:27.5123506Z\",\n"));
}

// The "index" parameter by the signed 32-bit decimal grammar.
TEST_F(MetricRoutesTest, ProcessorIndexGrammar) {
  // An optional sign, then decimal digits; leading zeros and "-0" are allowed within the signed
  // 32-bit range. Spaces, hex, fractions, exponents and full-width digits are refused.
  struct Case {
    const char* text;
    const char* call;  // null: refused
  } cases[] = {
      {"7", "processor[7]"},
      {"+7", "processor[7]"},
      {"007", "processor[7]"},
      {"0", "processor[0]"},
      {"-0", "processor[0]"},
      {"-1", "processor[-1]"},
      {"2147483647", "processor[2147483647]"},
      {"-2147483648", "processor[-2147483648]"},
      {"2147483648", nullptr},
      {"-2147483649", nullptr},
      {"99999999999999999999", nullptr},
      {"", nullptr},
      {"+", nullptr},
      {"-", nullptr},
      {"+-7", nullptr},
      {"x", nullptr},
      {" 7", nullptr},
      {"7 ", nullptr},
      {"0x7", nullptr},
      {"7.0", nullptr},
      {"1e3", nullptr},
      {"７", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    auto p = Provider();
    auto answer = Handler(p)->ProcessorIndex(MakeRequest("", {{"index", c.text}}));
    if (c.call) {
      ASSERT_TRUE(answer.ok()) << CodeOf(answer.error());
      EXPECT_EQ(p->script.calls, std::vector<std::string>{c.call});
      EXPECT_EQ(BodyOf(**answer), kProcessorsBody);
      EXPECT_EQ((*answer)->Headers["Quillmore-Plugin-Broker-Path"],
                std::vector<std::string>{"/performanceProcessor"});
    } else {
      ASSERT_FALSE(answer.ok());
      EXPECT_EQ(CodeOf(answer.error()), "InvalidProcessorIndex");
      EXPECT_EQ(InnerCodeOf(answer.error()), "<none>");
      // On refusal the processor service is never built.
      EXPECT_EQ(p->script.built, 0) << "the service is not asked";
    }
  }
}

// A template without the variable, or a request without parameters.
TEST_F(MetricRoutesTest, ProcessorIndexWithoutParameter) {
  auto p = Provider();
  // The parameter must be named "index"; a value under any other name is ignored.
  auto no_index = Handler(p)->ProcessorIndex(MakeRequest("", {{"idx", "7"}}));
  EXPECT_EQ(CodeOf(no_index.error()), "InvalidProcessorIndex");
  auto req = MakeRequest();
  // Path parameters that are absent altogether are handled like a missing key.
  req->PathParams = nullptr;
  EXPECT_EQ(CodeOf(Handler(p)->ProcessorIndex(req).error()), "InvalidProcessorIndex");
  EXPECT_EQ(p->script.built, 0);

  // Through the listener: the router matches, the handler refuses.
  WriteFile(cfg_, R"({"pluginPath": {"processorIndex": "/performance/processor/{n}"}})");
  p = Provider("GET /performance/processor/7 HTTP/1.1\r\n\r\n");
  Error err = PerformanceListenerFactory().GetPerformanceListener(p)->Process();
  EXPECT_EQ(CodeOf(err), "InvalidProcessorIndex");
  // A coded error's body begins with its code followed by a line feed.
  EXPECT_THAT(p->output->str(),
              ::testing::StartsWith("HTTP/1.1 500 Internal Server Error\r\nConnection: close\r\n"
                                    "Content-Type: text/plain\r\n"
                                    "Quillmore-Plugin-Error-Code: InvalidProcessorIndex\r\n\r\n"
                                    "InvalidProcessorIndex\n"));
}

// An index lookup that fails in the service comes back wrapped once, as the single-metric routes
// do.
TEST_F(MetricRoutesTest, ProcessorIndexServiceErrorIsWrapped) {
  auto p = Provider();
  Error cause = exception::New("ErrPluginService");
  p->script.errors["processor"] = cause;
  auto answer = Handler(p)->ProcessorIndex(MakeRequest("", {{"index", "3"}}));
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(CodeOf(answer.error()), "ErrPluginMsgListener");
  EXPECT_EQ(exception::AsException(answer.error())->GetInnerError(), cause);
}

// A figure JSON cannot hold is not answered, in a single record or inside a
// collection.
TEST_F(MetricRoutesTest, SerialisationFailureIsWrapped) {
  // NaN and infinity cannot be written as JSON numbers, so writing the record fails.
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    for (Op op : {Op(&model::ProcessPerformance::ProcessProcessor),
                  Op(&model::ProcessPerformance::PerformanceCollection)}) {
      auto p = Provider();
      p->script.processors->Metric.PercentIOTime = bad;
      auto answer = ((*Handler(p)).*op)(MakeRequest());
      ASSERT_FALSE(answer.ok());
      EXPECT_EQ(CodeOf(answer.error()), "ErrPluginMsgListener");
      // Even the collection, which passes service errors on unwrapped, wraps a failure to write
      // the response.
      EXPECT_EQ(InnerCodeOf(answer.error()), "ErrJSONFailedToSerialize");
    }
  }
}

// Every call builds its services anew.
TEST_F(MetricRoutesTest, ServicesBuiltPerCall) {
  auto p = Provider();
  auto handler = Handler(p);
  ASSERT_TRUE(handler->ProcessMemory(MakeRequest()).ok());
  ASSERT_TRUE(handler->ProcessMemory(MakeRequest()).ok());
  ASSERT_TRUE(handler->PerformanceCollection(MakeRequest()).ok());
  // Seven builds: one for each memory call and five for the collection.
  EXPECT_EQ(p->script.built, 7);
}

}  // namespace
}  // namespace perfplugin::msgl
