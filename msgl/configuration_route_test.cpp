/*
 * Tests the configuration route, which merges a JSON object from the request body into the stored
 * configuration file and writes the result back with three-space indentation and keys in byte
 * order. Most cases call the fixture's Update over cfg_ and then read the file back, so each case
 * checks both the answer and the bytes on disk. A failure is checked as an outer
 * ErrPluginMsgListener exception wrapping an inner error, and every refused update must leave the
 * file byte for byte as it was. The cases cover the body's shape, the typed read of the merged
 * result, nesting depth, the 1 MiB text limit and leftover temporaries.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "msgl/listener.h"
#include "msgl/configuration_route_test_util.h"
#include "msgl/msgl_test_util.h"
#include "msgl/process_performance.h"
#include "pluginlib/exception/exception.h"
#include "services/resolve_conf.h"

namespace perfplugin::msgl {
namespace {

namespace fs = std::filesystem;
using ::testing::StartsWith;
using namespace msgl::testing;

using testing::ConfigurationRouteTest;
using testing::kSuccess;

// The example of a stored file and an update, byte for byte.
TEST_F(ConfigurationRouteTest, WorkedExample) {
  // The stored text is already in the form the writer produces, so any byte that changes below
  // comes from the merge alone.
  WriteFile(cfg_, R"({
   "MaxLogFileSizeInMB": 10,
   "logLevel": "INFO",
   "pluginPath": {
      "memory": "/performance/memory",
      "processor": "/performance/processor"
   },
   "urlSuffix": {
      "memory": "/performanceMemory"
   }
}
)");
  // Three kinds of change at once: logLevel is replaced, maxProcess is added at the top, and
  // processorIndex is added inside pluginPath while that object's other members stay.
  auto answer = Update(
      R"({"logLevel":"DEBUG","maxProcess":25.0,"pluginPath":{"processorIndex":"/performance/processor/{index}"}})");
  ASSERT_TRUE(answer.ok()) << CodeOf(answer.error());
  // Keys are ordered by byte, so "MaxLogFileSizeInMB" comes before "logLevel" because upper-case
  // letters sort first, and 25.0 is written back as 25.
  EXPECT_EQ(ReadFile(cfg_), R"({
   "MaxLogFileSizeInMB": 10,
   "logLevel": "DEBUG",
   "maxProcess": 25,
   "pluginPath": {
      "memory": "/performance/memory",
      "processor": "/performance/processor",
      "processorIndex": "/performance/processor/{index}"
   },
   "urlSuffix": {
      "memory": "/performanceMemory"
   }
}
)");
  EXPECT_EQ((*answer)->Status, 200);
  EXPECT_EQ((*answer)->Headers, (protocol::Headers{{"Content-Type", {"text/json"}}}));
  // kSuccess is {"result":"success"}: 2 braces, 8 bytes for the quoted key, 1 colon and 9 bytes
  // for the quoted value, which makes the 20 checked below.
  std::string body = BodyOf(**answer);
  EXPECT_EQ(body, kSuccess);
  EXPECT_EQ(body.size(), 20u);
}

// Through the listener: the whole answer, and the running process keeps the
// record it read at start-up.
TEST_F(ConfigurationRouteTest, AnswerBytesAndCachedRecordUnchanged) {
  // The route is found through pluginPath.configuration in this file, and WARN is what the process
  // reads at start-up.
  WriteFile(cfg_, R"({"pluginPath": {"configuration": "/performance/configuration"},
                      "logLevel": "WARN"})");
  std::string body = R"({"logLevel": "DEBUG", "maxProcess": 3})";
  // Content-Length is computed from the body, so the server reads exactly the JSON and nothing is
  // cut short.
  auto p = FakeProvider::Make(cfg_, TestLogPath(),
                              "POST /performance/configuration HTTP/1.1\r\nContent-Length: " +
                                  std::to_string(body.size()) + "\r\n\r\n" + body);
  EXPECT_EQ(PerformanceListenerFactory().GetPerformanceListener(p)->Process(), nullptr);
  EXPECT_EQ(p->output->str(),
            "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/json\r\n\r\n"
            R"({"result":"success"})");
  EXPECT_EQ(ReadFile(cfg_), R"({
   "logLevel": "DEBUG",
   "maxProcess": 3,
   "pluginPath": {
      "configuration": "/performance/configuration"
   }
}
)");
  // The cached record still says WARN and MaxProcess 10, even though the file now holds DEBUG and
  // 3, so an update changes only the file and not the running configuration.
  auto cached = services::configServiceImpl(p, nullptr).GetPerfPluginConfig().config;
  EXPECT_EQ(cached->LogLevel, "WARN");
  EXPECT_EQ(cached->MaxProcess, 10);
  EXPECT_EQ(logging::logF().GetConfig().AllowedLogLevel, logging::kWarn);
}

// How the request's members land in the stored object, and how the file is
// written back.
TEST_F(ConfigurationRouteTest, MergeRules) {
  struct Case {
    const char* name;
    const char* stored;
    const char* body;
    const char* want;
  } cases[] = {
      {"empty object normalises", R"({"logLevel":"INFO","MaxLogFileSizeInMB":10.0,"x":1e1})",
       "{}", "{\n   \"MaxLogFileSizeInMB\": 10,\n   \"logLevel\": \"INFO\",\n   \"x\": 10\n}\n"},
      {"null merges nothing", R"({"b":1,"a":2} trailing text is not read)", "null",
       "{\n   \"a\": 2,\n   \"b\": 1\n}\n"},
      {"blanks around the body", R"({"a":1})", " \t\r\n{\"b\":2}\r\n\t ",
       "{\n   \"a\": 1,\n   \"b\": 2\n}\n"},
      {"replaces one member", R"({"logLevel":"INFO","maxProcess":4})", R"({"logLevel":"DEBUG"})",
       "{\n   \"logLevel\": \"DEBUG\",\n   \"maxProcess\": 4\n}\n"},
      {"descends into objects", R"({"urlSuffix":{"memory":"/a","storage":"/s"}})",
       R"({"urlSuffix":{"memory":"/m"}})",
       "{\n   \"urlSuffix\": {\n      \"memory\": \"/m\",\n      \"storage\": \"/s\"\n   }\n}\n"},
      {"keys compared exactly", R"({"logLevel":"INFO"})", R"({"LogLevel":"DEBUG"})",
       "{\n   \"LogLevel\": \"DEBUG\",\n   \"logLevel\": \"INFO\"\n}\n"},
      {"array replaced whole", R"({"list":[1,2,3]})", R"({"list":[4]})",
       "{\n   \"list\": [\n      4\n   ]\n}\n"},
      {"null stored as a value", R"({"logLevel":"INFO"})", R"({"logLevel":null})",
       "{\n   \"logLevel\": null\n}\n"},
      {"file holding null", "null", R"({"logLevel":"DEBUG"})",
       "{\n   \"logLevel\": \"DEBUG\"\n}\n"},
      {"object replaced by a number", R"({"extra":{"a":1}})", R"({"extra":5})",
       "{\n   \"extra\": 5\n}\n"},
      {"object replaced by null", R"({"extra":{"a":1}})", R"({"extra":null})",
       "{\n   \"extra\": null\n}\n"},
      {"number replaced by an object", R"({"extra":5})", R"({"extra":{"b":[]}})",
       "{\n   \"extra\": {\n      \"b\": []\n   }\n}\n"},
      {"later duplicate counts", R"({})", R"({"a":1,"a":2})", "{\n   \"a\": 2\n}\n"},
      {"numbers re-formatted",
       R"({"n":9007199254740993})", R"({"s":0.0000001,"l":1e21,"z":-0.0})",
       "{\n   \"l\": 1e+21,\n   \"n\": 9007199254740992,\n   \"s\": 1e-7,\n   \"z\": -0\n}\n"},
      {"texts escaped", R"({})", R"({"t":"<a&b>\u00e9"})",
       "{\n   \"t\": \"\\u003ca\\u0026b\\u003e\xc3\xa9\"\n}\n"},
      {"unknown members allowed", R"({"maxProcess":1})", R"({"future":{"x":[true,"y"]}})",
       "{\n   \"future\": {\n      \"x\": [\n         true,\n         \"y\"\n      ]\n   },\n"
       "   \"maxProcess\": 1\n}\n"},
  };
  // Each case writes its own stored text first, so no case depends on what the one before it left.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(cfg_, c.stored);
    auto answer = Update(c.body);
    // On failure, both the outer code and the inner code are printed, to show which layer refused.
    ASSERT_TRUE(answer.ok()) << CodeOf(answer.error()) << " / " << InnerCodeOf(answer.error());
    EXPECT_EQ(ReadFile(cfg_), c.want);
    EXPECT_EQ(BodyOf(**answer), kSuccess);
  }
}

// Wraps leaf in depth-1 layers of {"d":...}. For example, Nested(3, "{}") gives {"d":{"d":{}}}, an
// object three levels deep, and a depth of 1 or less returns leaf alone.
std::string Nested(int depth, const std::string& leaf) {
  std::string s;
  for (int i = 1; i < depth; ++i) s += "{\"d\":";
  s += leaf;
  for (int i = 1; i < depth; ++i) s += "}";
  return s;
}

// This is exactly the text the writer would produce for this object, so comparing it byte for byte
// after a refusal proves the file was not touched.
const char kStored[] = "{\n   \"logLevel\": \"INFO\"\n}\n";

// Bodies that are not exactly one JSON object or null: refused, file kept.
TEST_F(ConfigurationRouteTest, RejectedBodiesLeaveFileUntouched) {
  // An empty inner text means only the error's kind is checked, as for single quotes and excessive
  // depth.
  struct Case {
    const char* name;
    std::string body;
    std::string inner;  // the decoder's error text
  } cases[] = {
      {"array", "[]", "json: cannot read array into the value of type table"},
      {"text", "\"x\"", "json: cannot read string into the value of type table"},
      {"number", "5", "json: cannot read number 5 into the value of type table"},
      {"true", "true", "json: cannot read bool into the value of type table"},
      {"false", "false", "json: cannot read bool into the value of type table"},
      {"empty", "", "json: unexpected end of JSON input"},
      {"blanks", " \r\n\t", "json: unexpected end of JSON input"},
      {"text after the value", "{\"a\":1}x",
       "json: invalid character 'x' after top-level value at offset 7"},
      {"second value", "{\"a\":1} {}",
       "json: invalid character '{' after top-level value at offset 8"},
      {"extra brace", "{\"a\":1}}",
       "json: invalid character '}' after top-level value at offset 7"},
      {"null then text", "null x", "json: invalid character 'x' after top-level value at offset 5"},
      {"control byte after", std::string("{}\0", 3),
       "json: invalid character byte 0x00 after top-level value at offset 2"},
      {"cut short", "{\"a\":", "json: unexpected end of JSON input"},
      {"single quotes", "{'a':1}", ""},
      {"number beyond double", "{\"a\":1e400}",
       "json: cannot read number 1e400 into a of type float64"},
      {"too deep", Nested(10001, "{}"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(cfg_, kStored);
    auto answer = Update(c.body);
    ASSERT_FALSE(answer.ok());
    // Every refusal shows the same outer code, whatever the decoder objected to.
    EXPECT_EQ(CodeOf(answer.error()), "ErrPluginMsgListener");
    Error inner = exception::AsException(answer.error())->GetInnerError();
    ASSERT_NE(inner, nullptr);
    // The inner error is the decoder's own error and not a further exception, so its text can be
    // compared directly.
    EXPECT_EQ(exception::AsException(inner), nullptr) << "the decoder's plain error";
    if (!c.inner.empty()) {
      EXPECT_EQ(inner->Error(), c.inner);
    }
    EXPECT_EQ(ReadFile(cfg_), kStored);
  }
}

// The request body read through the server: a body shorter than announced.
TEST_F(ConfigurationRouteTest, BodyReadErrorLeavesFileUntouched) {
  // Content-Length says 40, but {"logLevel":"DEBUG"} is only 20 bytes, so the read ends early.
  const std::string stored = R"({"pluginPath": {"configuration": "/c"}})";
  WriteFile(cfg_, stored);
  auto p = FakeProvider::Make(cfg_, TestLogPath(),
                              "POST /c HTTP/1.1\r\nContent-Length: 40\r\n\r\n{\"logLevel\":\"DEBUG\"}");
  Error err = PerformanceListenerFactory().GetPerformanceListener(p)->Process();
  EXPECT_EQ(CodeOf(err), "ErrPluginMsgListener");
  // The receive failure is wrapped once, and its inner text is the stream's end-of-file error.
  EXPECT_EQ(exception::AsException(err)->GetInnerError()->Error(), "unexpected EOF");
  EXPECT_THAT(p->output->str(), StartsWith("HTTP/1.1 500 Internal Server Error\r\n"));
  EXPECT_EQ(ReadFile(cfg_), stored);
}

// A merged object that the next run's typed read would refuse is not
// written; unknown members and letter-case variants of known ones are judged
// as that read judges them.
TEST_F(ConfigurationRouteTest, RefusesWhatTheTypedReadWouldRefuse) {
  // refused is true when the merged object must fail the typed read. Known keys match in any
  // letter case, so "LogLevel" holding an object is refused. 9223372036854775807 is refused
  // because it is read back as the double 9223372036854775808, which is past int64. 1e3 passes as
  // a whole number, and an invalid stored file passes only if the update mends it.
  struct Case {
    const char* name;
    const char* stored;
    const char* body;
    bool refused;
  } cases[] = {
      {"object for logLevel", kStored, R"({"logLevel":{"a":1}})", true},
      {"object for LogLevel (any case)", kStored, R"({"LogLevel":{"a":1}})", true},
      {"text beside logLevel", kStored, R"({"LogLevel":"DEBUG"})", false},
      {"text for maxProcess", kStored, R"({"maxProcess":"x"})", true},
      {"fraction for maxProcess", kStored, R"({"maxProcess":10.5})", true},
      {"just past int32", kStored, R"({"maxProcess":2147483648})", true},
      {"int32 limit", kStored, R"({"maxProcess":2147483647})", false},
      {"just past int32 below", kStored, R"({"MAXPROCESS":-2147483649})", true},
      {"exponent written whole", kStored, R"({"maxProcess":1e3})", false},
      {"number for a path", kStored, R"({"pluginPath":{"memory":5}})", true},
      {"list for pluginPath", kStored, R"({"pluginPath":[]})", true},
      {"list for urlSuffix", kStored, R"({"urlSuffix":[1]})", true},
      {"number in urlSuffix", kStored, R"({"urlSuffix":{"memory":7}})", true},
      {"null in urlSuffix", kStored, R"({"urlSuffix":{"memory":null}})", false},
      {"fraction for the size", kStored, R"({"maxlogfilesizeinmb":1.5})", true},
      {"int64 limit for the size", kStored, R"({"MaxLogFileSizeInMB":9223372036854775807})",
       true},  // read back as a double, 9223372036854775808
      {"text for the number kept", kStored, R"({"OldLogFileToKeep":"3"})", true},
      {"unknown object", kStored, R"({"future":{"a":[1]}})", false},
      {"invalid file, empty update", R"({"maxProcess":"x"})", "{}", true},
      {"invalid file mended", R"({"maxProcess":"x"})", R"({"maxProcess":3})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(cfg_, c.stored);
    const std::string before = ReadFile(cfg_);
    auto answer = Update(c.body);
    if (c.refused) {
      ASSERT_FALSE(answer.ok());
      EXPECT_EQ(CodeOf(answer.error()), "ErrPluginMsgListener");
      // The typed read's refusal shows up as the inner code, under the same outer code as a
      // malformed body.
      EXPECT_EQ(InnerCodeOf(answer.error()), "JSONFailedToDeserialize");
      EXPECT_EQ(ReadFile(cfg_), before);
    } else {
      ASSERT_TRUE(answer.ok()) << InnerCodeOf(answer.error());
      // An accepted update always adds or changes a member here, so the file must differ from
      // before.
      EXPECT_NE(ReadFile(cfg_), before);
    }
  }
}

// The stored object cannot be read: the route fails and writes nothing; a
// missing file is not created.
TEST_F(ConfigurationRouteTest, StoredFileUnreadable) {
  // A null stored text stands for the case with no file at all.
  struct Case {
    const char* name;
    const char* stored;  // null: no file
  } cases[] = {
      {"no file", nullptr}, {"a list", "[1]"}, {"not JSON", "{x"}, {"empty", ""}, {"a text", "\"a\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The file is removed first, so that the no-file case is not handed the previous case's file.
    fs::remove(cfg_);
    if (c.stored) WriteFile(cfg_, c.stored);
    auto answer = Update(R"({"logLevel":"DEBUG"})");
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(CodeOf(answer.error()), "ErrPluginMsgListener");
    EXPECT_EQ(InnerCodeOf(answer.error()), "ErrPluginService");
    if (c.stored) {
      EXPECT_EQ(ReadFile(cfg_), c.stored);
    } else {
      EXPECT_FALSE(fs::exists(cfg_));
      // A missing configuration leaves neither the file nor a lock file behind.
      EXPECT_FALSE(fs::exists(cfg_ + ".lock")) << "no file of any kind left behind";
    }
  }
}

// The configuration's directory is missing: the read's own error, as without
// a file, and nothing created.
TEST_F(ConfigurationRouteTest, DirectoryMissing) {
  // The parent directory does not exist.
  cfg_ = dir_.Join("missing/cfg.json");
  auto answer = Update("{}");
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(CodeOf(answer.error()), "ErrPluginMsgListener");
  EXPECT_EQ(InnerCodeOf(answer.error()), "ErrPluginService");
  EXPECT_FALSE(fs::exists(dir_.Join("missing")));
}

// Deep objects merge level by level, without using the stack for depth.
TEST_F(ConfigurationRouteTest, MergesDeepObjects) {
  // 400 levels: about 500 KB once indented, within the length limit.
  constexpr int kDepth = 400;
  // The stored chain and the body's chain have the same 399 "d" keys, so the merge must reach the
  // innermost object, where {"old":1} and {"new":2} meet.
  WriteFile(cfg_, "{\"d\":" + Nested(kDepth - 1, "{\"old\":1}") + "}");
  auto answer = Update(Nested(kDepth, "{\"new\":2}"));
  ASSERT_TRUE(answer.ok()) << InnerCodeOf(answer.error());

  json::Object got;
  ASSERT_EQ(json::FactoryJSONImpl().GetDeserializerJSON()->ReadFile(&got, cfg_), nullptr);
  const json::Object* level = &got;
  int depth = 1;
  // The loop descends through "d" until a level has none. Starting at 1 for the top object, it
  // should count to 400 levels.
  while (const json::Value* d = [&]() -> const json::Value* {
           auto it = level->find("d");
           return it == level->end() ? nullptr : &it->second;
         }()) {
    // Every "d" along the way must still be an object after the merge.
    level = d->get_if<json::Object>();
    ASSERT_NE(level, nullptr);
    ++depth;
  }
  EXPECT_EQ(depth, kDepth);
  EXPECT_EQ(*level, (json::Object{{"old", 1}, {"new", 2}}));
}

// A merged configuration whose text would pass 1 MiB is refused, the file
// byte for byte as it was and nothing left beside it: 10,000 levels (300 MB
// once indented), one long text, and the bytes just past the limit. A text of
// exactly 1 MiB is written.
TEST_F(ConfigurationRouteTest, RefusesATextLongerThanOneMebibyte) {
  constexpr std::size_t kLimit = 1 << 20;
  // {"a":"<n x's>"} is written as 15 bytes around the x's: "{\n   \"a\": \""
  // before them, "\"\n}\n" after.
  auto text_of = [](std::size_t length) {
    // The written form of {"a":"..."} adds 11 bytes before the x's and 4 after them, so text_of(n)
    // writes exactly n bytes. text_of(kLimit) gives a file of exactly 1048576 bytes.
    return "{\"a\":\"" + std::string(length - 15, 'x') + "\"}";
  };
  const std::string stored = "{\"d\":" + Nested(json::kMaxNestingDepth - 1, "{\"old\":1}") + "}";
  const struct {
    const char* name;
    std::string stored;
    std::string body;
    // An empty length means only the fixed prefix of the message is checked.
    std::string length;  // the length the error names
  } cases[] = {
      {"ten thousand levels", stored, Nested(json::kMaxNestingDepth, "{\"new\":2}"), ""},
      {"a long text", "{}\n", R"({"a":")" + std::string(2 << 20, 'x') + "\"}", "2097163"},
      {"one byte past the limit", "{}\n", text_of(kLimit + 1), "1048577"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(cfg_, c.stored);
    auto answer = Update(c.body);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(CodeOf(answer.error()), "ErrPluginMsgListener");
    EXPECT_EQ(InnerCodeOf(answer.error()), "ErrJSONFailedToSerialize");
    // The outer exception is unwrapped twice to reach the serializer's plain error text.
    auto serialize = exception::AsException(exception::AsException(answer.error())->GetInnerError());
    ASSERT_NE(serialize, nullptr);
    const std::string why = serialize->GetInnerError()->Error();
    EXPECT_THAT(why, StartsWith("json: text of at least " + c.length));
    EXPECT_TRUE(why.ends_with(" bytes is longer than the limit of 1048576 bytes")) << why;
    EXPECT_EQ(ReadFile(cfg_), c.stored);
    // Only the file and its lock remain, so a refused write leaves no temporary file beside them.
    std::vector<std::string> entries;
    for (const auto& e : fs::directory_iterator(dir_.Join(""))) entries.push_back(e.path().filename().string());
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"cfg.json", "cfg.json.lock"}));
  }
  // The boundary case: a text of exactly the limit is written, and the file's size proves it.
  WriteFile(cfg_, "{}\n");
  auto answer = Update(text_of(kLimit));
  ASSERT_TRUE(answer.ok()) << InnerCodeOf(answer.error());
  EXPECT_EQ(fs::file_size(cfg_), kLimit);
}

// The stored file is read no further than 1 MiB and a byte: a longer one
// is an unreadable one, left as it is; one of exactly 1 MiB is read.
TEST_F(ConfigurationRouteTest, StoredFileLongerThanOneMebibyteIsNotRead) {
  constexpr std::size_t kLimit = 1 << 20;
  // "{}" plus 1048575 spaces is 1048577 bytes, one past the limit, although the JSON itself is
  // valid.
  const std::string over = "{}" + std::string(kLimit - 1, ' ');
  WriteFile(cfg_, over);
  auto answer = Update(R"({"logLevel":"DEBUG"})");
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(CodeOf(answer.error()), "ErrPluginMsgListener");
  EXPECT_EQ(InnerCodeOf(answer.error()), "ErrPluginService");
  auto service = exception::AsException(exception::AsException(answer.error())->GetInnerError());
  ASSERT_NE(service, nullptr);
  auto read = exception::AsException(service->GetInnerError());
  ASSERT_NE(read, nullptr);
  // The size refusal is reported as the JSON reader's unreadable-file error, under the service's
  // error.
  EXPECT_EQ(read->GetErrorCode(), "JSONInvalidFilePathOrUnableToRead");
  EXPECT_EQ(read->GetInnerError()->Error(),
            "read " + json::ResolveFilePath(cfg_) +
                ": file of at least 1048577 bytes is longer than the limit of 1048576 bytes");
  EXPECT_TRUE(ReadFile(cfg_) == over) << "byte for byte as it was";

  // "{}" plus 1048574 spaces is exactly 1048576 bytes, which is read and then rewritten in normal
  // form.
  WriteFile(cfg_, "{}" + std::string(kLimit - 2, ' '));
  answer = Update(R"({"logLevel":"DEBUG"})");
  ASSERT_TRUE(answer.ok()) << InnerCodeOf(answer.error());
  EXPECT_EQ(ReadFile(cfg_), "{\n   \"logLevel\": \"DEBUG\"\n}\n");
}

// copyMapValue on its own: it returns the stored object, merged in place.
TEST(CopyMapValueTest, MergesInPlace) {
  // Inside "a", "x" is kept, "y" is replaced and "z" is added; "b" is untouched, and "c" comes
  // only from the update.
  json::Object stored{{"a", json::Object{{"x", 1}, {"y", 2}}}, {"b", "keep"}};
  json::Object& out = copyMapValue(stored, json::Object{{"a", json::Object{{"y", 3}, {"z", 4}}},
                                                        {"c", json::Array{1}}});
  // The returned reference is the stored object itself, not a copy.
  EXPECT_EQ(&out, &stored);
  EXPECT_EQ(stored, (json::Object{{"a", json::Object{{"x", 1}, {"y", 3}, {"z", 4}}},
                                  {"b", "keep"},
                                  {"c", json::Array{1}}}));
}

// An empty configuration path means the default file in the working
// directory, for the lock file too.
TEST_F(ConfigurationRouteTest, DefaultPathAndItsLockFile) {
  const fs::path old = fs::current_path();
  const fs::path here = dir_.Join("cwd");
  fs::create_directory(here);
  fs::current_path(here);
  WriteFile("performance_agent_plugin_cfg.json", "{}");
  cfg_ = "";
  auto answer = Update(R"({"a":1})");
  // The working directory is restored before any ASSERT, so a failure here cannot leave later
  // tests running in this directory.
  fs::current_path(old);
  ASSERT_TRUE(answer.ok()) << InnerCodeOf(answer.error());
  EXPECT_EQ(ReadFile((here / "performance_agent_plugin_cfg.json").string()), "{\n   \"a\": 1\n}\n");
  EXPECT_TRUE(fs::exists(here / "performance_agent_plugin_cfg.json.lock"));
}

// Temporaries that killed writers of the file left are removed by the next
// update, under the lock; nothing else is.
TEST_F(ConfigurationRouteTest, NextUpdateRemovesLeftTemporaries) {
  WriteFile(cfg_, "{}");
  // Only names with a leading dot, the file name, ".tmp." and exactly three more dot-separated
  // fields are removed. The kept names differ by base name, field count, the missing leading dot
  // or an extra suffix.
  const std::string left[] = {".cfg.json.tmp.4242.123456789.0", ".cfg.json.tmp.1.2.7"};
  const std::string kept[] = {".other.json.tmp.1.2.0", ".cfg.json.tmp.1.2", "cfg.json.tmp.1.2.3",
                              ".cfg.json.tmp.1.2.3.bak"};
  for (const auto& n : left) WriteFile(dir_.Join(n), "{\"whole\": 1}\n");
  for (const auto& n : kept) WriteFile(dir_.Join(n), "x");
  auto answer = Update(R"({"a":1})");
  ASSERT_TRUE(answer.ok()) << InnerCodeOf(answer.error());
  for (const auto& n : left) EXPECT_FALSE(fs::exists(dir_.Join(n))) << n;
  for (const auto& n : kept) EXPECT_TRUE(fs::exists(dir_.Join(n))) << n;
  // An update refused after the lock still cleans.
  for (const auto& n : left) WriteFile(dir_.Join(n), "x");
  // logLevel 5 fails the typed read after the lock is taken, yet the temporaries written just
  // before must still be gone.
  ASSERT_FALSE(Update(R"({"logLevel":5})").ok());
  for (const auto& n : left) EXPECT_FALSE(fs::exists(dir_.Join(n))) << n;
}

}  // namespace
}  // namespace perfplugin::msgl
