/*
 * Tests drive the listener end to end. Each run writes a configuration file, builds a fake
 * provider whose standard input holds one request, gets the listener from
 * PerformanceListenerFactory and calls Process. The checks cover the bytes on the provider's
 * output, the error returned, the log written and the logger factory's settings. RecordingHandler
 * takes the place of every handler object, so a test sees which operation ran on which object, or
 * scripts an operation to fail or to answer nothing. The configuration cache and the logger are
 * reset around each test, and around each case that rewrites the file, because the factory loads
 * the configuration once and changes process-wide logging.
 */
#include "msgl/listener.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "msgl/msgl_test_util.h"
#include "pluginlib/exception/exception.h"

namespace perfplugin::msgl {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace msgl::testing;

// A handler object that answers each operation with its own name and the
// number of the object, so a test sees which route ran on which object.
class RecordingHandler final : public model::ProcessPerformance {
 public:
  // `id` is the object's place in the order made; `answer`, when set, replaces the default text
  // answer for every operation.
  RecordingHandler(int id, std::function<Answer(const std::string&)> answer)
      : id_(id), answer_(std::move(answer)) {}

  Answer PerformanceCollection(std::shared_ptr<protocol::Request>) override {
    return Run("PerformanceCollection");
  }
  Answer ProcessConfiguration(std::shared_ptr<protocol::Request>) override {
    return Run("ProcessConfiguration");
  }
  Answer ProcessMemory(std::shared_ptr<protocol::Request>) override { return Run("ProcessMemory"); }
  Answer ProcessNetwork(std::shared_ptr<protocol::Request>) override {
    return Run("ProcessNetwork");
  }
  Answer ProcessProcess(std::shared_ptr<protocol::Request>) override {
    return Run("ProcessProcess");
  }
  Answer ProcessProcessor(std::shared_ptr<protocol::Request>) override {
    return Run("ProcessProcessor");
  }
  Answer ProcessStorage(std::shared_ptr<protocol::Request>) override {
    return Run("ProcessStorage");
  }
  Answer ProcessorIndex(std::shared_ptr<protocol::Request>) override {
    return Run("ProcessorIndex");
  }

 private:
  // With a scripted answer the operation's name is handed to it. Otherwise the body is "name#id"
  // as plain text: the object made second, asked for memory, answers "ProcessMemory#1".
  Answer Run(const std::string& op) {
    if (answer_) return answer_(op);
    auto res = std::make_shared<protocol::Response>();
    res->Headers["Content-Type"] = {"text/plain"};
    res->Body = std::make_shared<stream::StringReader>(op + "#" + std::to_string(id_));
    return res;
  }

  int id_;
  std::function<Answer(const std::string&)> answer_;
};

// Runs the listener over one request against a configuration file.
class ListenerTest : public ::testing::Test {
 protected:
  // The configuration is cached across runs, so it is dropped before each test. log_from_ keeps
  // the position ResetLogger returns; LogSince reads the log from such a position.
  void SetUp() override {
    services::TEST_ResetConfigCache();
    log_from_ = ResetLogger();
    cfg_ = dir_.Join("cfg.json");
  }
  // Both are reset again so the next test inherits neither the cached record nor the logger
  // settings this test's factory call applied.
  void TearDown() override {
    services::TEST_ResetConfigCache();
    ResetLogger();
  }

  // The provider of a run whose standard input holds `input`; with
  // `recording`, every handler object is a RecordingHandler.
  std::shared_ptr<FakeProvider> Provider(const std::string& input, bool recording = true) {
    // The fake provider reads the configuration at cfg_, logs to the test log path and serves
    // `input` as standard input.
    auto p = FakeProvider::Make(cfg_, TestLogPath(), input);
    if (recording) {
      // The record handed to the factory is ignored. Objects are numbered by handlers_, which
      // keeps counting until a test sets it back to zero.
      p->handlerFactory = [this](std::shared_ptr<const model::PerfPluginConfig>) {
        return std::make_shared<RecordingHandler>(handlers_++, answer_);
      };
    }
    return p;
  }

  // One run; the error Process returned.
  Error Run(const std::shared_ptr<FakeProvider>& p) {
    // The factory loads the configuration and updates the logger before Process runs, so a file
    // written earlier in the test is the one in force.
    auto listener = PerformanceListenerFactory().GetPerformanceListener(p);
    return listener->Process();
  }

  TempDir dir_;
  std::string cfg_;
  std::size_t log_from_ = 0;
  int handlers_ = 0;
  std::function<model::ProcessPerformance::Answer(const std::string&)> answer_;
};

// A distinct template for each of the eight routes; only the processor-index template carries a
// variable, {index}.
constexpr char kAllRoutes[] = R"({"pluginPath": {
  "memory": "/r/memory", "processor": "/r/processor", "storage": "/r/storage",
  "network": "/r/network", "process": "/r/process",
  "performanceCollection": "/r/collection", "processorIndex": "/r/cpu/{index}",
  "configuration": "/r/configuration"}})";

// Get("/r/memory") gives "GET /r/memory HTTP/1.1\r\nHost: x\r\n\r\n": a request line, one header
// and the blank line that ends the head.
std::string Get(const std::string& path, const std::string& method = "GET") {
  return method + " " + path + " HTTP/1.1\r\nHost: x\r\n\r\n";
}

// Each configured template reaches its operation, on the handler object made
// for its place in the table (objects are numbered in the order made).
TEST_F(ListenerTest, EachRouteRunsItsOperationOnItsOwnHandlerObject) {
  WriteFile(cfg_, kAllRoutes);
  struct Case {
    const char* path;
    const char* answer;
  } cases[] = {
      {"/r/processor", "ProcessProcessor#0"},   {"/r/memory", "ProcessMemory#1"},
      {"/r/network", "ProcessNetwork#2"},       {"/r/storage", "ProcessStorage#3"},
      {"/r/process", "ProcessProcess#4"},       {"/r/collection", "PerformanceCollection#5"},
      {"/r/cpu/3", "ProcessorIndex#6"},         {"/r/configuration", "ProcessConfiguration#7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The count restarts for each run, so the objects are numbered 0 to 7 in table order:
    // processor 0, memory 1, network 2, storage 3, process 4, collection 5, processor index 6,
    // configuration 7.
    handlers_ = 0;
    auto p = Provider(Get(c.path));
    EXPECT_EQ(Run(p), nullptr);
    // All eight objects are made on every run, even though only one of them answers.
    EXPECT_EQ(handlers_, 8);
    // The listener puts "Connection: close" ahead of the handler's own header; the body is the
    // handler's text unchanged.
    EXPECT_EQ(p->output->str(), std::string("HTTP/1.1 200 OK\r\nConnection: close\r\n"
                                            "Content-Type: text/plain\r\n\r\n") +
                                    c.answer);
  }
}

// The default templates of the five single-metric routes; the other three
// routes have none, so their requests find no route.
TEST_F(ListenerTest, DefaultTemplatesAndUnconfiguredRoutes) {
  // No configuration file at all: the defaults stand.
  struct Case {
    const char* path;
    const char* answer;  // null: 404
  } cases[] = {
      {"/performance/processor", "ProcessProcessor#0"},
      {"/performance/memory", "ProcessMemory#1"},
      {"/performance/network", "ProcessNetwork#2"},
      {"/performance/storage", "ProcessStorage#3"},
      {"/performance/process", "ProcessProcess#4"},
      {"/performance/memory/", nullptr},
      {"/performance/Memory", nullptr},
      {"/performance/collection", nullptr},
      {"/performance/performanceCollection", nullptr},
      {"/performance/processor/1", nullptr},
      {"/performance/configuration", nullptr},
      {"/", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    handlers_ = 0;
    // No file is written in this test, so the configuration service falls back to its defaults.
    auto p = Provider(Get(c.path));
    Error err = Run(p);
    if (c.answer) {
      EXPECT_EQ(err, nullptr);
      // A match is checked only by the body after the blank line that ends the head.
      EXPECT_THAT(p->output->str(), ::testing::EndsWith(std::string("\r\n\r\n") + c.answer));
    } else {
      // Templates match exactly. A trailing slash, a different letter case, an extra segment and
      // the root path all miss, as do the paths of the three routes that have no default template.
      EXPECT_EQ(CodeOf(err), "ErrInvalidPluginPath");
      EXPECT_EQ(exception::AsException(err), nullptr) << "a plain error, without stack";
      // A miss is answered with 404 and a plain-text body. The error-code header and the body both
      // carry the error's code.
      EXPECT_EQ(p->output->str(),
                "HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Type: text/plain\r\n"
                "Quillmore-Plugin-Error-Code: ErrInvalidPluginPath\r\n\r\nErrInvalidPluginPath");
    }
  }
}

// The method plays no part.
TEST_F(ListenerTest, AnyMethodReachesTheRoute) {
  // "BREW" is no standard method, yet it reaches the route just as "GET" does.
  for (const char* method : {"GET", "POST", "DELETE", "BREW"}) {
    SCOPED_TRACE(method);
    handlers_ = 0;
    auto p = Provider(Get("/performance/memory", method));
    EXPECT_EQ(Run(p), nullptr);
    EXPECT_THAT(p->output->str(), ::testing::EndsWith("\r\n\r\nProcessMemory#1"));
  }
}

// Two templates matching one path: the route earlier in the table wins.
TEST_F(ListenerTest, EarlierRouteWinsOverlappingTemplates) {
  // The collection's template repeats the memory default, and the configuration's template catches
  // any single segment under /performance.
  WriteFile(cfg_, R"({"pluginPath": {"performanceCollection": "/performance/memory",
                      "configuration": "/performance/{any}"}})");
  auto p = Provider(Get("/performance/memory"));
  EXPECT_EQ(Run(p), nullptr);
  // Memory (table place 1) comes before collection (place 5), so memory answers.
  EXPECT_THAT(p->output->str(), ::testing::EndsWith("\r\n\r\nProcessMemory#1"));
  handlers_ = 0;
  p = Provider(Get("/performance/other"));
  EXPECT_EQ(Run(p), nullptr);
  // "/performance/other" matches only the configuration's variable template, which answers from
  // object 7.
  EXPECT_THAT(p->output->str(), ::testing::EndsWith("\r\n\r\nProcessConfiguration#7"));
}

// What each failure is answered with and what Process returns.
TEST_F(ListenerTest, StatusAndErrorMapping) {
  // handler_error is an exception carrying the code "InvalidProcessorIndex". plain_error is a
  // plain error, whose code, as this test reads it, is its own text.
  Error handler_error = exception::New("InvalidProcessorIndex");
  Error plain_error = NewError("something plain");
  struct Case {
    const char* name;
    std::string input;
    std::function<model::ProcessPerformance::Answer(const std::string&)> answer;
    int status;
    std::string code;
    Error returned;  // null: compare the code only
  } cases[] = {
      {"empty input", "", nullptr, 500, "ErrPluginMsgListener", nullptr},
      {"malformed request line", "GARBAGE\r\n\r\n", nullptr, 500, "ErrPluginMsgListener",
       nullptr},
      {"cut inside the head", "GET /performance/memory HTTP/1.1\r\nHost: x\r\n", nullptr, 500,
       "ErrPluginMsgListener", nullptr},
      {"handler's coded error", Get("/performance/memory"),
       [&](const std::string&) -> model::ProcessPerformance::Answer { return handler_error; },
       500, "InvalidProcessorIndex", handler_error},
      {"handler's plain error", Get("/performance/memory"),
       [&](const std::string&) -> model::ProcessPerformance::Answer { return plain_error; }, 500,
       "something plain", plain_error},
      {"handler answers nothing", Get("/performance/memory"),
       [](const std::string&) -> model::ProcessPerformance::Answer {
         // A null response with no error: the case the listener answers with ErrPluginMsgListener
         // and no inner error.
         return std::shared_ptr<protocol::Response>();
       },
       500, "ErrPluginMsgListener", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Provider's handler factory reads answer_ only when the handler objects are made, so it is
    // set before the provider is built.
    answer_ = c.answer;
    auto p = Provider(c.input);
    Error err = Run(p);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(CodeOf(err), c.code);
    // When `returned` is set, the very same error object must come back, not a copy or a wrapper.
    if (c.returned) {
      EXPECT_EQ(err, c.returned) << "the handler's error unchanged";
    }
    // Every failure here is a 500, and the status line always reads "Internal Server Error". The
    // body begins with the error's code.
    const std::string& out = p->output->str();
    EXPECT_THAT(out, StartsWith("HTTP/1.1 " + std::to_string(c.status) +
                                " Internal Server Error\r\nConnection: close\r\n"
                                "Content-Type: text/plain\r\n"
                                "Quillmore-Plugin-Error-Code: " +
                                c.code + "\r\n\r\n" + c.code));
    // Exactly one response.
    EXPECT_EQ(out.find("HTTP/1.1", 1), std::string::npos);
  }
}

// The unreadable request's error wraps the read error; an answer of nothing
// carries no inner error.
TEST_F(ListenerTest, WrappedErrors) {
  // Empty input cannot be read, so the returned error is an exception that wraps the read error.
  Error err = Run(Provider(""));
  EXPECT_NE(exception::AsException(err)->GetInnerError(), nullptr);

  answer_ = [](const std::string&) -> model::ProcessPerformance::Answer {
    return std::shared_ptr<protocol::Response>();
  };
  err = Run(Provider(Get("/performance/memory")));
  // The answer of nothing still comes back as an exception, so the check that no inner error is
  // present means something.
  ASSERT_NE(exception::AsException(err), nullptr);
  EXPECT_EQ(exception::AsException(err)->GetInnerError(), nullptr);
}

// The configured level gates the listener's own line.
TEST_F(ListenerTest, LogLevelGatesResponseFailureLine) {
  struct Case {
    const char* name;
    const char* level;  // null: no "logLevel" member
    bool written;
  } cases[] = {
      {"OFF", "\"OFF\"", false},     {"FATAL", "\"FATAL\"", false},
      {"ERROR", "\"ERROR\"", true},  {"WARN", "\"WARN\"", true},
      {"INFO", "\"INFO\"", true},    {"DEBUG", "\"DEBUG\"", true},
      {"lower case", "\"debug\"", true}, {"other text", "\"LOUD\"", true},
      {"empty", "\"\"", true},       {"absent", nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case rewrites the file, so the cache and the logger are reset per case. `from` marks
    // where this case's log lines begin.
    services::TEST_ResetConfigCache();
    std::size_t from = ResetLogger();
    WriteFile(cfg_, c.level ? std::string("{\"logLevel\": ") + c.level + "}" : "{}");
    (void)Run(Provider(Get("/nowhere")));
    std::string log = LogSince(from);
    // The line is written only at level 20 (ERROR) or above. OFF (0) and FATAL (10) suppress it;
    // "debug", "LOUD", the empty text and a missing member all map to INFO (40).
    if (c.written) {
      // The line carries the source file name and line of the call that wrote it.
      EXPECT_THAT(log, HasSubstr("listener.cpp:"));
      EXPECT_THAT(log, HasSubstr(": ERROR  Response failure: Status 404\n"));
    } else {
      EXPECT_EQ(log, "");
    }
  }
}

// Only the six exact upper-case names map. Lower case, surrounding spaces, "WARNING" and a
// trailing line feed all fall back to 40.
TEST(LogLevelFromNameTest, ExactNamesOnly) {
  struct Case {
    const char* name;
    logging::LogLevel level;
  } cases[] = {
      {"OFF", 0},      {"FATAL", 10},   {"ERROR", 20},  {"WARN", 30},    {"INFO", 40},
      {"DEBUG", 50},   {"debug", 40},   {"Debug", 40},  {" DEBUG", 40},  {"DEBUG ", 40},
      {"off", 40},     {"", 40},        {"WARNING", 40}, {"FATAL\n", 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LogLevelFromName(c.name), c.level);
  }
}

// The update of the logger factory: the level named, the command-line log
// path, and the two rotation settings where they are positive; otherwise the
// start-up values stay in force.
TEST_F(ListenerTest, LoggerFactoryUpdate) {
  // The start-up settings ResetLogger leaves are a size limit of 10 and 5 old files, as the
  // "absent" case shows. Only positive configured values replace them, each setting on its own.
  struct Case {
    const char* name;
    std::string members;
    logging::LogLevel level;
    std::int64_t size;
    std::int32_t keep;
  } cases[] = {
      {"absent", "", 40, 10, 5},
      {"zero", R"(,"MaxLogFileSizeInMB": 0, "OldLogFileToKeep": 0)", 40, 10, 5},
      {"negative", R"(,"MaxLogFileSizeInMB": -1, "OldLogFileToKeep": -2147483648)", 40, 10, 5},
      {"set", R"(,"MaxLogFileSizeInMB": 20, "OldLogFileToKeep": 3)", 40, 20, 3},
      {"any letter case", R"(,"maxlogfilesizeinmb": 20, "OLDLOGFILETOKEEP": 3)", 40, 20, 3},
      {"one of two", R"(,"MaxLogFileSizeInMB": 1, "OldLogFileToKeep": 0)", 40, 1, 5},
      {"largest", R"(,"MaxLogFileSizeInMB": 9223372036854775807, "OldLogFileToKeep": 2147483647)",
       40, 9223372036854775807, 2147483647},
      {"lower-case debug means INFO", R"(,"logLevel": "debug")", 40, 10, 5},
      {"DEBUG", R"(,"logLevel": "DEBUG")", 50, 10, 5},
      {"OFF", R"(,"logLevel": "OFF")", 0, 10, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    services::TEST_ResetConfigCache();
    ResetLogger();
    // "maxProcess" gives the object a first member, so each case's members can start with a comma.
    // Member names match in any letter case, and the largest 64-bit and 32-bit values pass through
    // unchanged.
    WriteFile(cfg_, R"({"maxProcess": 1)" + c.members + "}");
    // The input stays empty because Process is never called; only the factory's update of the
    // logger is examined.
    auto p = Provider("");
    auto listener = PerformanceListenerFactory().GetPerformanceListener(p);
    logging::Config got = logging::logF().GetConfig();
    EXPECT_EQ(got.AllowedLogLevel, c.level);
    EXPECT_EQ(got.MaxFileSizeInMB, c.size);
    EXPECT_EQ(got.OldFileToKeep, c.keep);
    EXPECT_EQ(got.LogFileName, TestLogPath());
  }
}

// The configuration is read once: the handlers get the record the factory
// loaded, and a rewritten file changes nothing for this run.
TEST_F(ListenerTest, HandlersShareTheOneCachedRecord) {
  WriteFile(cfg_, kAllRoutes);
  std::set<const model::PerfPluginConfig*> seen;
  // Recording is turned off so the factory below can also keep the address of the record each
  // object receives.
  auto p = Provider(Get("/r/memory"), /*recording=*/false);
  p->handlerFactory = [&](std::shared_ptr<const model::PerfPluginConfig> config) {
    seen.insert(config.get());
    return std::make_shared<RecordingHandler>(handlers_++, nullptr);
  };
  auto listener = PerformanceListenerFactory().GetPerformanceListener(p);
  // The file is rewritten after the factory has loaded it. Process still routes "/r/memory" as
  // kAllRoutes says, because the listener and the handlers keep the record already loaded.
  WriteFile(cfg_, "{}");
  EXPECT_EQ(listener->Process(), nullptr);
  EXPECT_EQ(handlers_, 8);
  // All eight objects receive one and the same record.
  ASSERT_EQ(seen.size(), 1u);
  // A fresh configuration service on the same provider hands back the cached record, at the same
  // address the handlers received.
  EXPECT_EQ(*seen.begin(), services::configServiceImpl(p, nullptr).GetPerfPluginConfig().config.get());
  EXPECT_THAT(p->output->str(), ::testing::EndsWith("ProcessMemory#1"));
}

}  // namespace
}  // namespace perfplugin::msgl
