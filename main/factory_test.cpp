/*
 * Checks the provider by comparing the pointers it returns. It verifies that the per-call getters
 * produce distinct objects, that the process-wide ones are identical across providers, and that
 * each collector getter yields its expected concrete class via dynamic_cast. It also checks when
 * standard-output writes are noted. The provider passes itself as every getter's dependencies. The
 * last test reads a process-wide flag, so it depends on nothing having written through GetWriter
 * earlier in the same test process.
 */
#include "main/factory.h"

#include <gtest/gtest.h>

#include "dal/net/network_dal.h"
#include "dal/process/proc_wmi_dal.h"
#include "dal/win/memory_dal.h"
#include "dal/win/processors_dal.h"
#include "dal/win/storage_dal.h"
#include "pluginlib/pluginUtils/standard_io.h"

namespace perfplugin::main {
namespace {

// Getters whose lifetime is "new" hand out a distinct object on every call.
TEST(Factory, NewObjectsOnEveryCall) {
  // The provider serves as its own dependencies, since factory implements the broad interface and
  // therefore every narrower view.
  auto p = std::make_shared<factory>();
  // Both calls get the same default configuration, so any inequality comes from construction
  // rather than from different inputs.
  auto config = std::make_shared<const model::PerfPluginConfig>();
  EXPECT_NE(p->GetConfigDal(p), p->GetConfigDal(p));
  EXPECT_NE(p->GetConfigService(p), p->GetConfigService(p));
  EXPECT_NE(p->GetParser(), p->GetParser());
  EXPECT_NE(p->GetPerformanceDal(p), p->GetPerformanceDal(p));
  EXPECT_NE(p->GetPerformanceMemoryDal(p), p->GetPerformanceMemoryDal(p));
  EXPECT_NE(p->GetPerformanceMemoryService(p), p->GetPerformanceMemoryService(p));
  EXPECT_NE(p->GetPerformanceNetworkDal(p), p->GetPerformanceNetworkDal(p));
  EXPECT_NE(p->GetPerformanceNetworkService(p), p->GetPerformanceNetworkService(p));
  EXPECT_NE(p->GetPerformanceProcessDal(p, config), p->GetPerformanceProcessDal(p, config));
  EXPECT_NE(p->GetPerformanceProcessService(p), p->GetPerformanceProcessService(p));
  EXPECT_NE(p->GetPerformanceProcessorDal(p), p->GetPerformanceProcessorDal(p));
  EXPECT_NE(p->GetPerformanceProcessorService(p), p->GetPerformanceProcessorService(p));
  EXPECT_NE(p->GetPerformanceStorageDal(p), p->GetPerformanceStorageDal(p));
  EXPECT_NE(p->GetPerformanceStorageService(p), p->GetPerformanceStorageService(p));
  EXPECT_NE(p->GetProcessPerformance(p, config), p->GetProcessPerformance(p, config));
  // Both servers share one reader and one writer, so distinct pointers show that the server object
  // itself is new.
  EXPECT_NE(p->GetServer(p->GetReader(), p->GetWriter()),
            p->GetServer(p->GetReader(), p->GetWriter()));
}

// The process-wide ones, from any provider.
TEST(Factory, SharedObjectsForTheRun) {
  auto a = std::make_shared<factory>();
  auto b = std::make_shared<factory>();
  // Two independent providers still yield one settings object, because it is process-wide.
  EXPECT_EQ(a->GetServiceInit(), b->GetServiceInit());
  EXPECT_NE(a->GetServiceInit(), nullptr);
  EXPECT_EQ(a->GetReader(), b->GetReader());
  // The reader is not wrapped, so it matches the direct factory call. The writer is the watching
  // wrapper, so it is only compared across providers and against null.
  EXPECT_EQ(a->GetReader(), pluginUtils::StandardIOReaderImpl().GetReader());
  EXPECT_EQ(a->GetWriter(), b->GetWriter());
  EXPECT_NE(a->GetWriter(), nullptr);
}

TEST(Factory, CollectorsOfTheirKinds) {
  auto p = std::make_shared<factory>();
  // dynamic_cast gives null when the object is of some other class, so each line pins the concrete
  // collector that the getter builds.
  EXPECT_NE(dynamic_cast<dal::win::MemoryDalImpl*>(p->GetPerformanceMemoryDal(p).get()), nullptr);
  EXPECT_NE(dynamic_cast<dal::win::ProcessorsDalImpl*>(p->GetPerformanceProcessorDal(p).get()),
            nullptr);
  EXPECT_NE(dynamic_cast<dal::win::StorageDal*>(p->GetPerformanceStorageDal(p).get()), nullptr);
  EXPECT_NE(dynamic_cast<dal::net::NetworkDalImpl*>(p->GetPerformanceNetworkDal(p).get()),
            nullptr);
  // A null configuration is accepted when the process collector is constructed.
  EXPECT_NE(dynamic_cast<dal::process::ProcWMIDalImpl*>(
                p->GetPerformanceProcessDal(p, nullptr).get()),
            nullptr);
}

// Writing through GetWriter is noted, so that the last catch never writes a
// second response. (Nothing is written through it before this test.)
TEST(Factory, WritesToStandardOutputAreNoted) {
  auto p = std::make_shared<factory>();
  // The flag is process-wide, so any earlier write through GetWriter in this test binary would
  // make this check fail.
  EXPECT_FALSE(StandardOutputWritten());
  // An empty write succeeds with a null Error but leaves the flag clear; the one-byte "\n" below
  // is what sets it.
  ASSERT_EQ(p->GetWriter()->Write(""), nullptr);
  EXPECT_FALSE(StandardOutputWritten());
  ASSERT_EQ(p->GetWriter()->Write("\n"), nullptr);
  EXPECT_TRUE(StandardOutputWritten());
}

}  // namespace
}  // namespace perfplugin::main
