/*
 * Tests the configuration service against the real file access, JSON reader and writer, reached
 * through a provider of its own, with the process-wide logger writing into a temporary directory
 * for the suite. Before each test the fixture resets the cache and records the log file's size, so
 * NewLog returns only the lines written since then. Table-driven tests call SetUp themselves for
 * each case. The cases cover which files the typed read accepts and how a fallback is reported,
 * reading once per run, the generic read and write round trip, wrapped write failures, the file
 * access lines each logger level produces, and an empty configuration path.
 */
#include "services/config_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "dal/config_dal.h"
#include "pluginlib/clar/clar.h"
#include "pluginlib/exception/exception.h"
#include "pluginlib/json/json.h"
#include "services/resolve_conf.h"
#include "tests/support/support.h"

namespace perfplugin::services {
namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::HasSubstr;

// A provider that hands out the real file access, JSON reader and writer,
// and command-line settings of its own.
class Deps final : public model::ConfigServiceDependencies {
 public:
  explicit Deps(std::string config_path) {
    // The configuration path given here is the file that every service and file access object
    // built from this provider reads and writes.
    settings_->SetupOsArgs(std::move(config_path), "unused.log", {}, 1, 2);
  }
  std::shared_ptr<model::ConfigDal> GetConfigDal(
      std::shared_ptr<model::ConfigDalDependencies> deps) override {
    return dal::ConfigDalFactoryImpl().GetConfigDal(std::move(deps));
  }
  std::shared_ptr<json::DeserializerJSON> GetDeserializerJSON() override {
    return json::FactoryJSONImpl().GetDeserializerJSON();
  }
  std::shared_ptr<env::Env> GetEnv() override { return nullptr; }
  std::shared_ptr<json::SerializerJSON> GetSerializerJSON() override {
    return json::FactoryJSONImpl().GetSerializerJSON();
  }
  // The same settings object is returned on every call, so every reader sees the path set in the
  // constructor.
  std::shared_ptr<clar::ServiceInit> GetServiceInit() override { return settings_; }

 private:
  std::shared_ptr<clar::ServiceInit> settings_ = std::make_shared<clar::serviceInit>();
};

std::string ReadAll(const fs::path& p) {
  // Binary mode keeps line endings as written, so expected texts compare byte for byte.
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The process-wide logger writes into a temporary directory; each test sees
// only the lines written during it.
class ConfigTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Held by a raw pointer so the path lives exactly from suite set-up to suite tear-down.
    dir_ = new fs::path(testsupport::MakeTempDir("config_test"));
    // INFO is the starting level; SetUp restores it before every test.
    logging::Config c{logging::kInfo, 0, 5, (*dir_ / "plugin.log").string()};
    ASSERT_TRUE(logging::logF().Init(c).ok());
  }
  static void TearDownTestSuite() {
    // The process-wide log file stays open, so Windows keeps the directory.
    std::error_code ignored;
    fs::remove_all(*dir_, ignored);
    delete dir_;
  }

  void SetUp() override {
    // Resetting the cache first makes each test read its own file instead of a record cached by an
    // earlier test.
    TEST_ResetConfigCache();
    SetLevel(logging::kInfo);
    // log_start_ is the current log length, so NewLog cuts away everything written before this
    // test or case.
    log_start_ = fs::file_size(*dir_ / "plugin.log");
    path_ = (*dir_ / "cfg.json").string();
    // Removing cfg.json makes "no file" the starting state; removing a missing file just returns
    // false.
    fs::remove(path_);
  }

  static void SetLevel(logging::LogLevel level) {
    // Update takes a whole config, so the current one is read and only its level is changed.
    logging::Config c = logging::logF().GetConfig();
    c.AllowedLogLevel = level;
    ASSERT_TRUE(logging::logF().Update(c).ok());
  }

  std::string NewLog() const { return ReadAll(*dir_ / "plugin.log").substr(log_start_); }
  // The temporary stream is flushed and closed at the end of the statement, so the file is
  // complete before any service reads it.
  void WriteConfig(const std::string& text) const { std::ofstream(path_) << text; }

  // Each call builds a new provider and service, which shows that the cache is shared across
  // services rather than held by one.
  std::shared_ptr<model::ConfigService> Service(std::string path) const {
    return ConfigServiceFactoryImpl().GetConfigService(std::make_shared<Deps>(std::move(path)));
  }
  // Goes straight to the file access object, without the service's wrapping or cache.
  std::shared_ptr<model::ConfigDal> Dal(std::string path) const {
    return dal::ConfigDalFactoryImpl().GetConfigDal(std::make_shared<Deps>(std::move(path)));
  }

  static std::string Text(const model::PerfPluginConfig& c) {
    // Records are compared by the real writer's JSON text, which covers every member and its order
    // at once.
    auto text = json::FactoryJSONImpl().GetSerializerJSON()->WriteByteStream(c);
    EXPECT_TRUE(text.ok());
    // On a failed write it returns an empty string after the EXPECT has recorded the failure.
    return text.ok() ? *text : "";
  }

  static fs::path* dir_;
  std::uintmax_t log_start_ = 0;
  std::string path_;
};

fs::path* ConfigTest::dir_ = nullptr;

// The record every failed read and an empty file give.
model::PerfPluginConfig Defaults() {
  model::PerfPluginConfig c;
  // Mirrors the fallback path in GetPerfPluginConfig, so this is exactly the record a failed read
  // caches.
  c.URLSuffix.emplace();
  resolveConf::resolveValues(c);
  return c;
}

TEST_F(ConfigTest, DefaultsFillOnlyTheirMembers) {
  model::PerfPluginConfig c = Defaults();
  // The expected text shows resolveValues filling five of the eight pluginPath entries, maxProcess
  // and all six urlSuffix entries, while logLevel and both log numbers stay unset.
  EXPECT_EQ(Text(c), R"({
   "pluginPath": {
      "memory": "/performance/memory",
      "processor": "/performance/processor",
      "storage": "/performance/storage",
      "network": "/performance/network",
      "process": "/performance/process",
      "performanceCollection": "",
      "processorIndex": "",
      "configuration": ""
   },
   "maxProcess": 10,
   "urlSuffix": {
      "memory": "/performanceMemory",
      "network": "/performanceNetwork",
      "performanceCollection": "/performanceCollection",
      "process": "/performanceProcess",
      "processor": "/performanceProcessor",
      "storage": "/performanceStorage"
   },
   "logLevel": "",
   "MaxLogFileSizeInMB": 0,
   "OldLogFileToKeep": 0
}
)");
  // Blanks are not empty; an absent table is made.
  model::PerfPluginConfig blanks;
  // A one-space path and a maxProcess of 3 both survive, so resolution replaces only empty strings
  // and, as the file cases show, a maxProcess of 0 or below.
  blanks.PluginPath.Memory = " ";
  blanks.MaxProcess = 3;
  resolveConf::resolveValues(blanks);
  EXPECT_EQ(blanks.PluginPath.Memory, " ");
  EXPECT_EQ(blanks.MaxProcess, 3);
  ASSERT_TRUE(blanks.URLSuffix.has_value());
  // resolveValues creates the absent table with its six default entries.
  EXPECT_EQ(blanks.URLSuffix->size(), 6u);
}

TEST_F(ConfigTest, TypedReadOfFiles) {
  // A null document or an empty object gives the defaults without error, while an empty file, a
  // list or a bare number fails. Typed members match in any letter case, but urlSuffix keys keep
  // theirs, so "Memory" is added beside the default "memory". A maxProcess of 0 or -3 becomes 10.
  // The values 10.5, "5" and 2147483648 fail the whole read and drop the WARN level given with
  // them.
  struct Case {
    const char* name;
    const char* file;  // null: no file
    bool fails;        // the fallback record and the ERROR line
    void (*edit)(model::PerfPluginConfig&);  // expected = Defaults() edited
  } cases[] = {
      {"no file", nullptr, true, [](model::PerfPluginConfig&) {}},
      {"empty object", "{}", false, [](model::PerfPluginConfig&) {}},
      {"null", "null", false, [](model::PerfPluginConfig&) {}},
      {"empty file", "", true, [](model::PerfPluginConfig&) {}},
      {"a list", "[1]", true, [](model::PerfPluginConfig&) {}},
      {"a bare number", "5", true, [](model::PerfPluginConfig&) {}},
      {"own suffix and an extra key",
       R"({"urlSuffix": {"memory": "/mine", "extra": "x"}})", false,
       [](model::PerfPluginConfig& c) {
         (*c.URLSuffix)["memory"] = "/mine";
         (*c.URLSuffix)["extra"] = "x";
       }},
      {"empty and null suffix entries", R"({"urlSuffix": {"memory": "", "storage": null}})",
       false, [](model::PerfPluginConfig&) {}},
      {"null suffix table", R"({"urlSuffix": null})", false, [](model::PerfPluginConfig&) {}},
      {"keys in other letter case",
       R"({"PLUGINPATH": {"MEMORY": "/m", "processorindex": "/p/{index}"},
           "urlSuffix": {"Memory": "/M"}, "LOGLEVEL": "DEBUG"})",
       false,
       [](model::PerfPluginConfig& c) {
         c.PluginPath.Memory = "/m";
         c.PluginPath.ProcessorIndex = "/p/{index}";
         (*c.URLSuffix)["Memory"] = "/M";
         c.LogLevel = "DEBUG";
       }},
      {"maxProcess 0", R"({"maxProcess": 0})", false, [](model::PerfPluginConfig&) {}},
      {"maxProcess -3", R"({"maxProcess": -3})", false, [](model::PerfPluginConfig&) {}},
      {"maxProcess 1", R"({"maxProcess": 1})", false,
       [](model::PerfPluginConfig& c) { c.MaxProcess = 1; }},
      {"maxProcess 10.5", R"({"logLevel": "WARN", "maxProcess": 10.5})", true,
       [](model::PerfPluginConfig&) {}},
      {"maxProcess text", R"({"maxProcess": "5", "logLevel": "WARN"})", true,
       [](model::PerfPluginConfig&) {}},
      {"maxProcess beyond 32 bits", R"({"maxProcess": 2147483648})", true,
       [](model::PerfPluginConfig&) {}},
      {"a number for a path", R"({"pluginPath": {"memory": 5}})", true,
       [](model::PerfPluginConfig&) {}},
      {"a list for urlSuffix", R"({"urlSuffix": ["a"]})", true,
       [](model::PerfPluginConfig&) {}},
      {"log numbers in any case", R"({"maxlogfilesizeinmb": 20, "OLDLOGFILETOKEEP": 3})",
       false,
       [](model::PerfPluginConfig& c) {
         c.MaxLogFileSizeInMB = 20;
         c.OldLogFileToKeep = 3;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp is called by hand so that every case starts with an empty cache, no file and a fresh
    // log offset.
    SetUp();
    // A null file leaves cfg.json absent.
    if (c.file) WriteConfig(c.file);
    // A new service for each case; the reset in SetUp makes it read the file.
    model::PerfPluginConfigResult got = Service(path_)->GetPerfPluginConfig();
    ASSERT_NE(got.config, nullptr);
    model::PerfPluginConfig want = Defaults();
    c.edit(want);
    // Comparing whole texts also checks that a failed read keeps nothing from the file.
    EXPECT_EQ(Text(*got.config), Text(want));
    if (c.fails) {
      ASSERT_NE(got.err, nullptr);
      auto coded = exception::AsException(got.err);
      ASSERT_NE(coded, nullptr);
      EXPECT_EQ(coded->GetErrorCode(), "ErrPerfPluginConfig");
      EXPECT_NE(coded->GetInnerError(), nullptr);
      // The line is matched only up to the code and the tab-indented continuation that follows it.
      EXPECT_THAT(NewLog(),
                  HasSubstr("ERROR  Cannot read config file, using default values : "
                            "ErrPerfPluginConfig\n\t\t"));
    } else {
      EXPECT_EQ(got.err, nullptr);
      // A successful read logs nothing at INFO.
      EXPECT_EQ(NewLog(), "");
    }
  }
}

TEST_F(ConfigTest, RecordIsReadOncePerRun) {
  WriteConfig(R"({"maxProcess": 7})");
  // Changing and then deleting the file after the first read has no effect: the second service
  // gets the same pointer, maxProcess 7 and no error.
  auto first = Service(path_)->GetPerfPluginConfig();
  WriteConfig(R"({"maxProcess": 8})");
  fs::remove(path_);
  auto second = Service(path_)->GetPerfPluginConfig();
  EXPECT_EQ(second.config, first.config);
  EXPECT_EQ(second.err, nullptr);
  EXPECT_EQ(second.config->MaxProcess, 7);
  EXPECT_EQ(NewLog(), "");
}

TEST_F(ConfigTest, FallbackIsCachedToo) {
  // A missing file's fallback is cached too, so the file written afterwards is never read and
  // maxProcess stays at the default 10.
  auto first = Service(path_)->GetPerfPluginConfig();
  ASSERT_NE(first.err, nullptr);
  WriteConfig(R"({"maxProcess": 8})");
  auto second = Service(path_)->GetPerfPluginConfig();
  EXPECT_EQ(second.config, first.config);
  EXPECT_EQ(second.err, nullptr);
  EXPECT_EQ(second.config->MaxProcess, 10);
}

TEST_F(ConfigTest, GenericReadAndWrite) {
  auto service = Service(path_);

  // Missing file: wrapped error, ERROR line with the reader's report.
  Result<json::Object> missing = service->GetPerfPluginConfMap();
  ASSERT_FALSE(missing.ok());
  auto outer = exception::AsException(missing.error());
  ASSERT_NE(outer, nullptr);
  EXPECT_EQ(outer->GetErrorCode(), "ErrPluginService");
  EXPECT_EQ(outer->GetInnerError()->Error(), "JSONInvalidFilePathOrUnableToRead");
  EXPECT_THAT(NewLog(), HasSubstr(" : Error while reading file " + path_ + " \n"));

  // A null document reads as an empty table, while a list is refused with the reader's deserialize
  // code.
  WriteConfig("null");
  Result<json::Object> null_file = service->GetPerfPluginConfMap();
  ASSERT_TRUE(null_file.ok());
  EXPECT_TRUE(null_file->empty());

  WriteConfig("[1, 2]");
  Result<json::Object> list_file = service->GetPerfPluginConfMap();
  ASSERT_FALSE(list_file.ok());
  EXPECT_EQ(exception::AsException(list_file.error())->GetInnerError()->Error(),
            "JSONFailedToDeserialize");

  // Unknown members survive a round trip; numbers come back whole.
  WriteConfig(R"({"maxProcess": 10, "zz": {"k": [true, null]}, "logLevel": "INFO"})");
  Result<json::Object> conf = service->GetPerfPluginConfMap();
  ASSERT_TRUE(conf.ok());
  // The written file orders members by key, and 10 is written as an integer.
  ASSERT_EQ(service->SetPerfPluginMap(*conf), nullptr);
  EXPECT_EQ(ReadAll(path_), R"({
   "logLevel": "INFO",
   "maxProcess": 10,
   "zz": {
      "k": [
         true,
         null
      ]
   }
}
)");
}

TEST_F(ConfigTest, WriteFailureIsWrapped) {
  // The directory chain below the removed cfg.json does not exist, so the file cannot be created.
  auto service = Service((fs::path(path_) / "no" / "such" / "dir.json").string());
  Error err = service->SetPerfPluginMap(json::Object{});
  ASSERT_NE(err, nullptr);
  auto outer = exception::AsException(err);
  EXPECT_EQ(outer->GetErrorCode(), "ErrPluginService");
  EXPECT_EQ(outer->GetInnerError()->Error(), "ErrJSONFileCreateError");
}

// Which file-access failures are logged depends on the logger's level when
// the access object was built.
TEST_F(ConfigTest, FileAccessLinesFollowTheirLevels) {
  const std::string bad_dir = (fs::path(path_) / "x" / "y.json").string();
  struct Case {
    const char* name;
    logging::LogLevel level;
    bool typed_logged, generic_logged, write_logged;
  } cases[] = {
      {"DEBUG", logging::kDebug, true, true, true},
      {"INFO", logging::kInfo, false, true, false},
      {"ERROR", logging::kError, false, true, false},
      {"FATAL", logging::kFatal, false, false, false},
      {"OFF", 0, false, false, false},
  };
  // The typed read and write failures are DEBUG lines, present only for an object built at DEBUG.
  // The generic read's ERROR line appears for DEBUG, INFO and ERROR. FATAL and OFF (level 0)
  // silence all three.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    SetLevel(c.level);
    auto dal = Dal(path_);
    auto write_dal = Dal(bad_dir);
    // Both objects are built at the case's level and the logger is then set back to INFO, so any
    // difference in the lines comes from the level in force at build time.
    SetLevel(logging::kInfo);

    ASSERT_FALSE(dal->GetPerfPluginConf().ok());
    std::string typed = NewLog();
    // Advancing log_start_ keeps each call's lines apart from the next.
    log_start_ += typed.size();
    ASSERT_FALSE(dal->GetPerfPluginConfMap().ok());
    std::string generic = NewLog();
    log_start_ += generic.size();
    ASSERT_NE(write_dal->SetPerfPluginMap(json::Object{}), nullptr);
    std::string write = NewLog();

    // Both read lines end with the path, a space and a newline.
    const std::string read_tail = " : Error while reading file " + path_ + " \n";
    EXPECT_EQ(typed.empty(), !c.typed_logged) << typed;
    if (c.typed_logged) {
      EXPECT_THAT(typed, HasSubstr("DEBUG  JSONInvalidFilePathOrUnableToRead\n"));
      EXPECT_THAT(typed, EndsWith(read_tail));
    }
    EXPECT_EQ(generic.empty(), !c.generic_logged) << generic;
    if (c.generic_logged) {
      EXPECT_THAT(generic, HasSubstr("ERROR  JSONInvalidFilePathOrUnableToRead\n"));
      EXPECT_THAT(generic, EndsWith(read_tail));
    }
    EXPECT_EQ(write.empty(), !c.write_logged) << write;
    if (c.write_logged) {
      EXPECT_THAT(write, HasSubstr("DEBUG  ErrJSONFileCreateError\n"));
      EXPECT_THAT(write, EndsWith(" : Error while serializing into file " + bad_dir + " \n"));
    }
  }
}

TEST_F(ConfigTest, EmptyConfigurationPath) {
  // The typed read puts nothing in place of an empty path.
  Result<std::shared_ptr<model::PerfPluginConfig>> typed = Dal("")->GetPerfPluginConf();
  ASSERT_FALSE(typed.ok());
  EXPECT_EQ(typed.error()->Error(), "JSONEmptyFilePath");

  // The generic read and the write use the default name in the working
  // directory.
  fs::path old_cwd = fs::current_path();
  // Changing the working directory puts the default file name inside the temporary directory.
  fs::current_path(*dir_);
  json::Object conf;
  conf["logLevel"] = json::Value("WARN");
  Error written = Dal("")->SetPerfPluginMap(conf);
  Result<json::Object> read = Dal("")->GetPerfPluginConfMap();
  bool exists = fs::exists(*dir_ / dal::kDefaultConfigPath);
  // The file is removed and the directory restored before any assertion, so a failing check leaves
  // neither behind.
  fs::remove(*dir_ / dal::kDefaultConfigPath);
  fs::current_path(old_cwd);

  EXPECT_EQ(written, nullptr);
  EXPECT_TRUE(exists);
  ASSERT_TRUE(read.ok());
  // The written table reads back equal, member for member.
  EXPECT_EQ(*read, conf);
}

}  // namespace
}  // namespace perfplugin::services
