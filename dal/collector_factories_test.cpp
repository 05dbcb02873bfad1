/*
 * Tests the five collector factories against the process-wide logger factory, which one suite-wide
 * setup points at a log file in a temporary directory. The kCases table holds one builder per
 * collector kind, and each builder returns the new collector together with the Logger member it
 * reads through a dynamic_cast to the expected concrete type. This lets one test loop over every
 * factory and change the allowed level between two builds. A second test installs a scripted WMI
 * backend through ScopedPlatform and checks how many processes the process collector reports for
 * several MaxProcess values.
 */
#include "dal/collector_factories.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "dal/net/network_dal.h"
#include "dal/process/proc_wmi_dal.h"
#include "dal/win/memory_dal.h"
#include "dal/win/processors_dal.h"
#include "dal/win/storage_dal.h"
#include "pluginlib/logging/logging.h"
#include "sysinfo/common/scripted_backend.h"
#include "tests/support/support.h"

namespace perfplugin::dal {
namespace {

namespace fs = std::filesystem;
using sysinfo::common::ScriptedCalls;
using sysinfo::common::ScriptedWmi;
using sysinfo::common::Variant;

// The process-wide logger factory writes into a temporary directory.
class CollectorFactories : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Made once for the whole suite, so every test writes to the same log file; TearDownTestSuite
    // frees it.
    dir_ = new fs::path(testsupport::MakeTempDir("collectors"));
    // The level starts at INFO; each test sets the level it needs through SetLevel before building
    // anything.
    logging::Config c{logging::kInfo, 10, 5, (*dir_ / "plugin.log").string()};
    // ASSERT_TRUE inside a void static function only returns from that function, so a failed Init
    // is reported but does not stop the suite.
    ASSERT_TRUE(logging::logF().Init(c).ok());
  }
  static void TearDownTestSuite() {
    // The process-wide log file stays open, so Windows keeps the directory.
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing during teardown.
    fs::remove_all(*dir_, ignored);
    delete dir_;
  }
  static void SetLevel(logging::LogLevel level) {
    // The current settings are copied and only the level is changed, so the file path set at suite
    // start stays in force.
    logging::Config c = logging::logF().GetConfig();
    c.AllowedLogLevel = level;
    ASSERT_TRUE(logging::logF().Update(c).ok());
  }

  static fs::path* dir_;
};
fs::path* CollectorFactories::dir_ = nullptr;

// Builds each kind of collector; `logger` receives the collector's logger.
struct Built {
  // A void pointer can hold any of the collector types; the test only compares these for identity.
  std::shared_ptr<void> collector;
  std::shared_ptr<logging::Logger> logger;
};
struct Case {
  const char* name;
  // A plain function pointer, which the capture-free lambdas below convert to.
  Built (*build)();
};
const Case kCases[] = {
    {"memory",
     [] {
       auto c = PerformanceMemoryDalFactoryImpl().GetPerformanceMemoryDal(nullptr);
       // When the factory returns some other type, the cast gives null, the logger is null, and
       // ASSERT_NE in the test reports the wrong type.
       auto* impl = dynamic_cast<win::MemoryDalImpl*>(c.get());
       return Built{c, impl ? impl->Logger : nullptr};
     }},
    {"processor",
     [] {
       auto c = PerformanceProcessorDalFactoryImpl().GetPerformanceProcessorDal(nullptr);
       auto* impl = dynamic_cast<win::ProcessorsDalImpl*>(c.get());
       return Built{c, impl ? impl->Logger : nullptr};
     }},
    {"storage",
     [] {
       auto c = PerformanceStorageDalFactoryImpl().GetPerformanceStorageDal(nullptr);
       auto* impl = dynamic_cast<win::StorageDal*>(c.get());
       return Built{c, impl ? impl->Logger : nullptr};
     }},
    {"network",
     [] {
       auto c = PerformanceNetworkDalFactoryImpl().GetPerformanceNetworkDal(nullptr);
       auto* impl = dynamic_cast<net::NetworkDalImpl*>(c.get());
       return Built{c, impl ? impl->Logger : nullptr};
     }},
    {"process",
     [] {
       // The process factory also takes a configuration record, so a default one is passed.
       auto c = PerformanceProcessDalFactoryImpl().GetPerformanceProcessDal(
           nullptr, std::make_shared<model::PerfPluginConfig>());
       auto* impl = dynamic_cast<process::ProcWMIDalImpl*>(c.get());
       return Built{c, impl ? impl->Logger : nullptr};
     }},
};

// Each call builds a new collector of the right kind whose logger carries
// the settings of the moment it was built; an earlier collector keeps its
// own.
TEST_F(CollectorFactories, BuildANewCollectorWithTheLoggerOfTheMoment) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The quiet collector is built at ERROR and the loud one at WARN. Checking quiet after the
    // level was raised shows that a logger keeps the level it was built with.
    SetLevel(logging::kError);
    Built quiet = c.build();
    ASSERT_NE(quiet.logger, nullptr) << "not the expected collector type";
    SetLevel(logging::kWarn);
    Built loud = c.build();
    ASSERT_NE(loud.logger, nullptr);
    // Two calls must return two distinct objects rather than a cached one.
    EXPECT_NE(quiet.collector, loud.collector);
    EXPECT_FALSE(quiet.logger->IsLogLevel(logging::kWarn));
    EXPECT_TRUE(loud.logger->IsLogLevel(logging::kWarn));
  }
}

// "maxProcess" limits nothing: every row of the process query is listed.
TEST_F(CollectorFactories, ProcessCollectorIgnoresMaxProcess) {
  ScriptedWmi wmi;
  std::vector<sysinfo::common::ScriptedRow> rows;
  // The two rows with pid 0 show that duplicate ids are not merged; names run p0 to p4 because
  // rows.size() is read before each push.
  for (int pid : {0, 0, 4, 8, 15}) {
    rows.push_back({{"Name", Variant::Bstr("p" + std::to_string(rows.size()))},
                    {"IDProcess", Variant::I4(pid)},
                    {"PercentProcessorTime", Variant::Bstr("0")},
                    {"HandleCount", Variant::I4(0)},
                    {"ThreadCount", Variant::I4(1)},
                    {"PrivateBytes", Variant::Bstr("0")},
                    {"VirtualBytes", Variant::Bstr("0")},
                    {"WorkingSet", Variant::Bstr("0")},
                    {"WorkingSetPrivate", Variant::Bstr("0")}});
  }
  wmi.SetRows("Win32_PerfFormattedData_PerfProc_Process", rows);
  ScriptedCalls calls;
  // While this object lives, the process query reads the scripted rows instead of the platform.
  sysinfo::common::ScopedPlatform platform(&wmi, &calls);
  // Every max value here is below the five scripted rows, yet the count stays at five each time,
  // for example 5 rows with max 1.
  for (int max : {0, 1, 3}) {
    SCOPED_TRACE(max);
    auto config = std::make_shared<model::PerfPluginConfig>();
    config->MaxProcess = max;
    auto r = PerformanceProcessDalFactoryImpl().GetPerformanceProcessDal(nullptr, config)
                 ->GetProcess();
    ASSERT_TRUE(r.ok()) << r.error()->Error();
    ASSERT_TRUE((*r)->Processes.has_value());
    EXPECT_EQ((*r)->Processes->size(), 5u);
  }
}

}  // namespace
}  // namespace perfplugin::dal
