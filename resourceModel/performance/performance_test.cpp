// Each record kind written byte for byte through the JSON writer: member
// order, keys, widths, absent versus empty lists, zero records, and the
// failure for a figure that is not a finite number.
#include "resourceModel/performance/performance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "pluginlib/exception/exception.h"
#include "pluginlib/json/json.h"

namespace perfplugin::performance {
namespace {

using I64 = std::numeric_limits<std::int64_t>;
using I32 = std::numeric_limits<std::int32_t>;

// 2024-03-05T14:07:31.25Z
const record::Time kStamp = record::Time::Date(2024, 3, 5, 14, 7, 31, 250000000);

// Sends any record through a serializer from a temporary JSON factory and hands back the writer's
// Result unchanged, so each case sees either the exact bytes or the writer's own error.
template <typename T>
Result<std::string> Write(const T& rec) {
  // The result is compared as a whole string, so the three-space indentation, member order and the
  // newline that ends every expected text all count.
  return json::FactoryJSONImpl().GetSerializerJSON()->WriteByteStream(rec);
}

// Every figure differs, so a swapped key would show. The fractions 0.5, 0.125, 9.125 and 12.75 are
// exact in binary, so the expected text can spell them out. The whole value 3 is written as plain
// 3.
PerformanceProcessorMetric Busy() {
  // C++ requires designated initializers in declaration order, so the order of these members is
  // the struct's own order. The expected text shows the writer keeps that order.
  return {.NumOfProcesses = 212,
          .PercentIOTime = 0.5,
          .PercentIdleTime = 87.25,
          .PercentInterruptTime = 0.125,
          .PercentSystemTime = 3,
          .PercentUserTime = 9.125,
          .PercentUtil = 12.75,
          .InterruptsPerSec = 4821};
}

// Builds a three-level tree: one processors record holding one cpu, which holds one core. Only the
// core's metric is set, and only PercentUtil, to 1e-7. That checks a very small figure is written
// in exponent form, "1e-7", rather than as a long decimal.
PerformanceProcessors ProcessorsTree() {
  // Type follows Metric in a core, and the expected text likewise puts "type" after "metric". A
  // processor does the same, but its Cores come first of all.
  PerformanceProcessorCore core{.CreateTimeUTC = kStamp,
                                .CreatedBy = kCreatedByAgent,
                                .Index = 1,
                                .Name = "core1",
                                .Metric = {.PercentUtil = 1e-7},
                                .Type = "performanceProcessorCore"};
  // Cores is an optional list. Here it is engaged with the one core, so it is written as an array
  // under "cores". The cpu's empty Metric still yields a full metric object of zeros.
  PerformanceProcessor cpu{.Cores = std::vector{core},
                           .CreateTimeUTC = kStamp,
                           .CreatedBy = kCreatedByAgent,
                           .Index = 0,
                           .Name = "cpu0",
                           .NumOfCores = 1,
                           .Metric = {},
                           .ProcessorQueueLength = 2,
                           .Type = "performanceProcessor"};
  // The top record has no Cores of its own, and its list of processors is keyed "cpus".
  return {.CreateTimeUTC = kStamp,
          .CreatedBy = kCreatedByAgent,
          .Index = 0,
          .Name = "processor",
          .Type = "performanceProcessors",
          .Metric = Busy(),
          .CPUs = std::vector{cpu}};
}

// Cores is nullopt, so the writer emits "cores": null and keeps the key. Index and NumOfCores sit
// at the 32-bit ends, written exactly as -2147483648 and 2147483647. ProcessorQueueLength 0.1 is
// not exact in binary, yet the expected text is the short "0.1".
PerformanceProcessor CoreLessProcessor() {
  return {.Cores = std::nullopt,
          .CreateTimeUTC = kStamp,
          .CreatedBy = kCreatedByAgent,
          .Index = I32::min(),
          .Name = "cpu-2147483648",
          .NumOfCores = I32::max(),
          .Metric = {},
          .ProcessorQueueLength = 0.1,
          .Type = "performanceProcessor"};
}

// Every figure differs. 17179869184 is 2^34, past any 32-bit width. The virtual total and in-use
// figures hold the signed 64-bit ends, written as 9223372036854775807 and -9223372036854775808
// with no rounding through a double. The tail runs 3 to 11 so a misplaced key shows.
PerformanceMemory Memory() {
  return {.CreateTimeUTC = kStamp,
          .CreatedBy = kCreatedByAgent,
          .Index = 0,
          .Name = "memory",
          .Type = "performanceMemory",
          .PhysicalTotalBytes = 17179869184,
          .PhysicalInUseBytes = 8589934592,
          .PhysicalAvailableBytes = 8589934592,
          .VirtualTotalBytes = I64::max(),
          .VirtualInUseBytes = I64::min(),
          .VirtualAvailableBytes = 3,
          .PercentCommittedInUseBytes = 42,
          .CommittedBytes = 5,
          .FreeSystemPageTableEntriesBytes = 6,
          .PoolNonPagedBytes = 7,
          .PagesPerSecondBytes = 8,
          .SwapinPerSecondBytes = 9,
          .SwapoutPerSecondBytes = 10,
          .PagesOutputPerSec = 11};
}

// Builds a tree of one storages record, one disk and one partition. The top record sets no Index,
// and its expected text has no "index" key at all.
PerformanceStorages StoragesTree() {
  // Mounted comes before Metric and is written as a JSON boolean. The metric carries the unsigned
  // maxima 18446744073709551615 and 4294967295, which would go negative if read as signed.
  // DiskTimeTotal 1e21 comes out as "1e+21", with an explicit plus sign, unlike the core's "1e-7".
  PerformanceStoragePartition part{
      .CreateTimeUTC = kStamp,
      .CreatedBy = kCreatedByAgent,
      .Index = 0,
      .Name = "C:",
      .Type = "performanceStoragePartition",
      .Mounted = true,
      .Metric = {.IdleTime = 99.5,
                 .WriteCompleted = 1,
                 .WriteTimeMs = 2,
                 .AvgDiskWriteQueueLength = std::numeric_limits<std::uint64_t>::max(),
                 .AvgDiskSecPerWrite = std::numeric_limits<std::uint32_t>::max(),
                 .ReadCompleted = 3,
                 .ReadTimeMs = 4,
                 .AvgDiskReadQueueLength = 5,
                 .AvgDiskSecPerRead = 6,
                 .FreeSpaceBytes = 107374182400,
                 .UsedSpaceBytes = 21474836480,
                 .TotalSpaceBytes = 128849018880,
                 .DiskTimeTotal = 1e21}};
  // The disk's metric is left empty but is still written in full with zeros, since a metric is a
  // plain member, not an optional one. Partitions is engaged with the one partition.
  PerformanceStorage disk{.CreateTimeUTC = kStamp,
                          .CreatedBy = kCreatedByAgent,
                          .Index = 0,
                          .Name = "0 C:",
                          .Type = "performanceStorage",
                          .Metric = {},
                          .Partitions = std::vector{part}};
  // No Index here, so the record is written without an "index" key.
  return {.CreateTimeUTC = kStamp,
          .CreatedBy = kCreatedByAgent,
          .Name = "storage",
          .Type = "performanceStorages",
          .Storages = std::vector{disk}};
}

PerformanceNetwork Network() {
  PerformanceNetworkInterface nic{.CreateTimeUTC = kStamp,
                                  .CreatedBy = kCreatedByAgent,
                                  .Index = 0,
                                  .Name = "Ethernet <1> & more",
                                  .Type = "performanceNetworkInterface",
                                  .ReceivedBytes = 1,
                                  .TransmittedBytes = 2,
                                  .TXQueueLength = 3,
                                  .RXQueueLength = -4,
                                  .ReceivedBytesPerSec = 5,
                                  .TransmittedBytesPerSec = 6,
                                  .TotalBytesPerSec = 11};
  // Interface is an optional list, engaged here with one element. One case later clears it to get
  // an empty array instead of null.
  return {.CreateTimeUTC = kStamp,
          .CreatedBy = kCreatedByAgent,
          .Index = 0,
          .Name = "network",
          .Type = "performanceNetwork",
          .Interface = std::vector{nic}};
}

// Takes the list by value and moves it into the record, so any call, even with {}, yields an
// engaged list. Processes({}) is written as "processes": [], while a zero record leaves the list
// absent and is written as null.
PerformanceProcesses Processes(std::vector<PerformanceProcess> list) {
  // This record sets no Index, and neither does any processes record in the expected text.
  return {.CreateTimeUTC = kStamp,
          .CreatedBy = kCreatedByQuillmoreAgent,
          .Name = "processes",
          .Type = "performanceProcesses",
          .Processes = std::move(list)};
}

// ProcessID sits between Name and Type, and the expected text keeps it there. UserName holds a
// single backslash; the writer escapes it, so the raw expected text shows two.
PerformanceProcess Process() {
  return {.CreateTimeUTC = kStamp,
          .CreatedBy = kCreatedByQuillmoreAgent,
          .Index = 3,
          .Name = "svchost",
          .ProcessID = 4242,
          .Type = "performanceProcess",
          .PercentCPUUsage = 1.5,
          .HandleCount = 310,
          .ThreadCount = 12,
          .PrivateBytes = 2097152,
          .UserName = "NT AUTHORITY\\SYSTEM"};
}

// A collection of the five top records as a route builds it, each list with
// its one element; the elements are zero records to keep the text short.
PerformanceCollection CollectionOfZeros() {
  // Each of the five lists is engaged with one zero record. Those zero records show the writer's
  // defaults: the time "0001-01-01T00:00:00Z", empty strings, zero figures, and null for their own
  // absent lists.
  return {.CreateTimeUTC = kStamp,
          .CreatedBy = kCreatedByQuillmoreAgent,
          .Name = "performanceCollection",
          .Type = "performanceCollection",
          .Processors = std::vector{PerformanceProcessors{}},
          .Memory = std::vector{PerformanceMemory{}},
          .Storages = std::vector{PerformanceStorages{}},
          .Network = std::vector{PerformanceNetwork{}},
          .Processes = std::vector{PerformanceProcesses{}}};
}

// One row of the table: a label for the failure trace, a thunk that builds and writes a record,
// and the exact text wanted. std::function lets cases with several setup statements sit beside
// one-line cases.
struct WriteCase {
  const char* name;
  std::function<Result<std::string>()> write;
  const char* want;
};

// Runs every record kind through the writer and compares whole texts. Each case differs from the
// others in one thing its label names: a key, an order, a width, or absent versus empty.
TEST(PerformanceRecordsTest, WrittenByteForByte) {
  const WriteCase kCases[] = {
      {"processors: cpus key; cores first and type last in a processor; type after metric in a core",
       [] { return Write(ProcessorsTree()); },
       R"({
   "createTimeUTC": "2024-03-05T14:07:31.25Z",
   "createdBy": "/agent/plugin/performance",
   "index": 0,
   "name": "processor",
   "type": "performanceProcessors",
   "metric": {
      "numOfProcesses": 212,
      "percentIOTime": 0.5,
      "percentIdleTime": 87.25,
      "percentInterruptTime": 0.125,
      "percentSystemTime": 3,
      "percentUserTime": 9.125,
      "percentUtil": 12.75,
      "interruptsPerSec": 4821
   },
   "cpus": [
      {
         "cores": [
            {
               "createTimeUTC": "2024-03-05T14:07:31.25Z",
               "createdBy": "/agent/plugin/performance",
               "index": 1,
               "name": "core1",
               "metric": {
                  "numOfProcesses": 0,
                  "percentIOTime": 0,
                  "percentIdleTime": 0,
                  "percentInterruptTime": 0,
                  "percentSystemTime": 0,
                  "percentUserTime": 0,
                  "percentUtil": 1e-7,
                  "interruptsPerSec": 0
               },
               "type": "performanceProcessorCore"
            }
         ],
         "createTimeUTC": "2024-03-05T14:07:31.25Z",
         "createdBy": "/agent/plugin/performance",
         "index": 0,
         "name": "cpu0",
         "numOfCores": 1,
         "metric": {
            "numOfProcesses": 0,
            "percentIOTime": 0,
            "percentIdleTime": 0,
            "percentInterruptTime": 0,
            "percentSystemTime": 0,
            "percentUserTime": 0,
            "percentUtil": 0,
            "interruptsPerSec": 0
         },
         "processorQueueLength": 2,
         "type": "performanceProcessor"
      }
   ]
}
)"},
      {"processor without cores: cores null, 32-bit extremes",
       [] { return Write(CoreLessProcessor()); },
       R"({
   "cores": null,
   "createTimeUTC": "2024-03-05T14:07:31.25Z",
   "createdBy": "/agent/plugin/performance",
   "index": -2147483648,
   "name": "cpu-2147483648",
   "numOfCores": 2147483647,
   "metric": {
      "numOfProcesses": 0,
      "percentIOTime": 0,
      "percentIdleTime": 0,
      "percentInterruptTime": 0,
      "percentSystemTime": 0,
      "percentUserTime": 0,
      "percentUtil": 0,
      "interruptsPerSec": 0
   },
   "processorQueueLength": 0.1,
   "type": "performanceProcessor"
}
)"},
      {"zero processors, as the processor-index route answers",
       [] { return Write(PerformanceProcessors{}); },
       R"({
   "createTimeUTC": "0001-01-01T00:00:00Z",
   "createdBy": "",
   "index": 0,
   "name": "",
   "type": "",
   "metric": {
      "numOfProcesses": 0,
      "percentIOTime": 0,
      "percentIdleTime": 0,
      "percentInterruptTime": 0,
      "percentSystemTime": 0,
      "percentUserTime": 0,
      "percentUtil": 0,
      "interruptsPerSec": 0
   },
   "cpus": null
}
)"},
      {"memory: fourteen signed 64-bit figures",
       [] { return Write(Memory()); },
       R"({
   "createTimeUTC": "2024-03-05T14:07:31.25Z",
   "createdBy": "/agent/plugin/performance",
   "index": 0,
   "name": "memory",
   "type": "performanceMemory",
   "physicalTotalBytes": 17179869184,
   "physicalInUseBytes": 8589934592,
   "physicalAvailableBytes": 8589934592,
   "virtualTotalBytes": 9223372036854775807,
   "virtualInUseBytes": -9223372036854775808,
   "virtualAvailableBytes": 3,
   "percentCommittedInUseBytes": 42,
   "committedBytes": 5,
   "freeSystemPageTableEntriesBytes": 6,
   "poolNonPagedBytes": 7,
   "pagesPerSecondBytes": 8,
   "swapinPerSecondBytes": 9,
   "swapoutPerSecondBytes": 10,
   "pagesOutputPerSec": 11
}
)"},
      {"storages: no index; mounted before metric in a partition; unsigned widths",
       [] { return Write(StoragesTree()); },
       R"({
   "createTimeUTC": "2024-03-05T14:07:31.25Z",
   "createdBy": "/agent/plugin/performance",
   "name": "storage",
   "type": "performanceStorages",
   "storages": [
      {
         "createTimeUTC": "2024-03-05T14:07:31.25Z",
         "createdBy": "/agent/plugin/performance",
         "index": 0,
         "name": "0 C:",
         "type": "performanceStorage",
         "metric": {
            "idleTime": 0,
            "writeCompleted": 0,
            "writeTimeMs": 0,
            "avgDiskWriteQueueLength": 0,
            "avgDiskSecPerWrite": 0,
            "readCompleted": 0,
            "readTimeMs": 0,
            "avgDiskReadQueueLength": 0,
            "avgDiskSecPerRead": 0,
            "freeSpaceBytes": 0,
            "usedSpaceBytes": 0,
            "totalSpaceBytes": 0,
            "diskTimeTotal": 0
         },
         "partitions": [
            {
               "createTimeUTC": "2024-03-05T14:07:31.25Z",
               "createdBy": "/agent/plugin/performance",
               "index": 0,
               "name": "C:",
               "type": "performanceStoragePartition",
               "mounted": true,
               "metric": {
                  "idleTime": 99.5,
                  "writeCompleted": 1,
                  "writeTimeMs": 2,
                  "avgDiskWriteQueueLength": 18446744073709551615,
                  "avgDiskSecPerWrite": 4294967295,
                  "readCompleted": 3,
                  "readTimeMs": 4,
                  "avgDiskReadQueueLength": 5,
                  "avgDiskSecPerRead": 6,
                  "freeSpaceBytes": 107374182400,
                  "usedSpaceBytes": 21474836480,
                  "totalSpaceBytes": 128849018880,
                  "diskTimeTotal": 1e+21
               }
            }
         ]
      }
   ]
}
)"},
      {"storages without disks: storages null",
       [] {
         // Storages is set to nullopt explicitly, so "storages" is written as null, not left out
         // and not [].
         return Write(PerformanceStorages{.CreateTimeUTC = kStamp,
                                          .CreatedBy = kCreatedByAgent,
                                          .Name = "storage",
                                          .Type = "performanceStorages",
                                          .Storages = std::nullopt});
       },
       R"({
   "createTimeUTC": "2024-03-05T14:07:31.25Z",
   "createdBy": "/agent/plugin/performance",
   "name": "storage",
   "type": "performanceStorages",
   "storages": null
}
)"},
      {"zero partition: mounted false",
       [] { return Write(PerformanceStoragePartition{}); },
       R"({
   "createTimeUTC": "0001-01-01T00:00:00Z",
   "createdBy": "",
   "index": 0,
   "name": "",
   "type": "",
   "mounted": false,
   "metric": {
      "idleTime": 0,
      "writeCompleted": 0,
      "writeTimeMs": 0,
      "avgDiskWriteQueueLength": 0,
      "avgDiskSecPerWrite": 0,
      "readCompleted": 0,
      "readTimeMs": 0,
      "avgDiskReadQueueLength": 0,
      "avgDiskSecPerRead": 0,
      "freeSpaceBytes": 0,
      "usedSpaceBytes": 0,
      "totalSpaceBytes": 0,
      "diskTimeTotal": 0
   }
}
)"},
      {"network: txQueueLength and rxQueueLength; <, > and & escaped",
       [] { return Write(Network()); },
       R"({
   "createTimeUTC": "2024-03-05T14:07:31.25Z",
   "createdBy": "/agent/plugin/performance",
   "index": 0,
   "name": "network",
   "type": "performanceNetwork",
   "interface": [
      {
         "createTimeUTC": "2024-03-05T14:07:31.25Z",
         "createdBy": "/agent/plugin/performance",
         "index": 0,
         "name": "Ethernet \u003c1\u003e \u0026 more",
         "type": "performanceNetworkInterface",
         "receivedBytes": 1,
         "transmittedBytes": 2,
         "txQueueLength": 3,
         "rxQueueLength": -4,
         "receivedBytesPerSec": 5,
         "transmittedBytesPerSec": 6,
         "totalBytesPerSec": 11
      }
   ]
}
)"},
      {"network without interfaces: interface []",
       [] {
         // Starts from the full network record so that everything but the list matches the earlier
         // case.
         PerformanceNetwork n = Network();
         // Interface is engaged from Network(), so the dereference is valid. Clearing it keeps it
         // engaged but empty, which is written as [] rather than null.
         n.Interface->clear();
         return Write(n);
       },
       R"({
   "createTimeUTC": "2024-03-05T14:07:31.25Z",
   "createdBy": "/agent/plugin/performance",
   "index": 0,
   "name": "network",
   "type": "performanceNetwork",
   "interface": []
}
)"},
      {"processes: no index; processID between name and type",
       [] { return Write(Processes({Process()})); },
       R"({
   "createTimeUTC": "2024-03-05T14:07:31.25Z",
   "createdBy": "/quillmore/agent/plugin/performance",
   "name": "processes",
   "type": "performanceProcesses",
   "processes": [
      {
         "createTimeUTC": "2024-03-05T14:07:31.25Z",
         "createdBy": "/quillmore/agent/plugin/performance",
         "index": 3,
         "name": "svchost",
         "processID": 4242,
         "type": "performanceProcess",
         "percentCPUUsage": 1.5,
         "handleCount": 310,
         "threadCount": 12,
         "privateBytes": 2097152,
         "userName": "NT AUTHORITY\\SYSTEM"
      }
   ]
}
)"},
      {"processes without processes: processes []",
       [] { return Write(Processes({})); },
       R"({
   "createTimeUTC": "2024-03-05T14:07:31.25Z",
   "createdBy": "/quillmore/agent/plugin/performance",
   "name": "processes",
   "type": "performanceProcesses",
   "processes": []
}
)"},
      {"collection: no index; five lists of one record each, zero lists null",
       [] { return Write(CollectionOfZeros()); },
       R"({
   "createTimeUTC": "2024-03-05T14:07:31.25Z",
   "createdBy": "/quillmore/agent/plugin/performance",
   "name": "performanceCollection",
   "type": "performanceCollection",
   "processors": [
      {
         "createTimeUTC": "0001-01-01T00:00:00Z",
         "createdBy": "",
         "index": 0,
         "name": "",
         "type": "",
         "metric": {
            "numOfProcesses": 0,
            "percentIOTime": 0,
            "percentIdleTime": 0,
            "percentInterruptTime": 0,
            "percentSystemTime": 0,
            "percentUserTime": 0,
            "percentUtil": 0,
            "interruptsPerSec": 0
         },
         "cpus": null
      }
   ],
   "memory": [
      {
         "createTimeUTC": "0001-01-01T00:00:00Z",
         "createdBy": "",
         "index": 0,
         "name": "",
         "type": "",
         "physicalTotalBytes": 0,
         "physicalInUseBytes": 0,
         "physicalAvailableBytes": 0,
         "virtualTotalBytes": 0,
         "virtualInUseBytes": 0,
         "virtualAvailableBytes": 0,
         "percentCommittedInUseBytes": 0,
         "committedBytes": 0,
         "freeSystemPageTableEntriesBytes": 0,
         "poolNonPagedBytes": 0,
         "pagesPerSecondBytes": 0,
         "swapinPerSecondBytes": 0,
         "swapoutPerSecondBytes": 0,
         "pagesOutputPerSec": 0
      }
   ],
   "storages": [
      {
         "createTimeUTC": "0001-01-01T00:00:00Z",
         "createdBy": "",
         "name": "",
         "type": "",
         "storages": null
      }
   ],
   "network": [
      {
         "createTimeUTC": "0001-01-01T00:00:00Z",
         "createdBy": "",
         "index": 0,
         "name": "",
         "type": "",
         "interface": null
      }
   ],
   "processes": [
      {
         "createTimeUTC": "0001-01-01T00:00:00Z",
         "createdBy": "",
         "name": "",
         "type": "",
         "processes": null
      }
   ]
}
)"},
      {"zero collection: the five lists null",
       [] { return Write(PerformanceCollection{}); },
       R"({
   "createTimeUTC": "0001-01-01T00:00:00Z",
   "createdBy": "",
   "name": "",
   "type": "",
   "processors": null,
   "memory": null,
   "storages": null,
   "network": null,
   "processes": null
}
)"},
  };
  // Cases run in table order. Each is independent, since every thunk builds its own record.
  for (const WriteCase& c : kCases) {
    // Puts the case label into any failure message raised in this iteration.
    SCOPED_TRACE(c.name);
    Result<std::string> got = c.write();
    // If a write fails, *got has no value to compare. ASSERT then leaves the whole test, skipping
    // the remaining cases, and prints the writer's message.
    ASSERT_TRUE(got.ok()) << got.error()->Error();
    // EXPECT lets the loop go on, so one run reports every mismatching text. The comparison is
    // std::string against const char*, so it is by content.
    EXPECT_EQ(*got, c.want);
  }
}

// A figure that is not a finite number, however deep in the tree, fails the
// whole answer with the writer's code and gives no bytes.
TEST(PerformanceRecordsTest, NonFiniteFigureCannotBeWritten) {
  // Same shape as WriteCase, but in place of the wanted text it holds the message wanted from the
  // error wrapped inside the writer's exception.
  struct Case {
    const char* name;
    std::function<Result<std::string>()> write;
    const char* inner;
  };
  // Each case plants one non-finite figure at a different depth: a core, a processor field, a
  // partition nested in a collection, and the second of two processes.
  const Case kCases[] = {
      {"NaN in a core's metric",
       [] {
         // CPUs and Cores are both engaged with one element in ProcessorsTree, so this chain of
         // dereferences and index 0 are valid.
         PerformanceProcessors p = ProcessorsTree();
         (*(*p.CPUs)[0].Cores)[0].Metric.PercentIdleTime = std::nan("");
         // The inner message spells the value as "NaN".
         return Write(p);
       },
       "json: unsupported value: NaN"},
      {"+Inf as a processor's queue length",
       [] {
         PerformanceProcessor p = CoreLessProcessor();
         // HUGE_VAL is positive infinity where double has one. The inner message names it "+Inf",
         // with its sign.
         p.ProcessorQueueLength = HUGE_VAL;
         return Write(p);
       },
       "json: unsupported value: +Inf"},
      {"-Inf in a partition's metric inside a collection",
       [] {
         // The -Inf goes three levels down, into a partition's metric, before the storages record
         // is itself nested in a collection.
         PerformanceStorages s = StoragesTree();
         (*(*s.Storages)[0].Partitions)[0].Metric.DiskTimeTotal = -HUGE_VAL;
         // The collection's other four lists stay as zero records, so the only bad figure is the
         // one in the storages.
         PerformanceCollection c = CollectionOfZeros();
         // Replaces the collection's one zero storages record, so the error has to surface through
         // two more levels of nesting.
         c.Storages = std::vector{s};
         // The writer must still fail the whole collection, not just drop the storages list.
         return Write(c);
       },
       "json: unsupported value: -Inf"},
      {"NaN as a process's CPU usage",
       [] {
         // A copy of the valid process with only its CPU usage made NaN.
         PerformanceProcess p = Process();
         p.PercentCPUUsage = std::nan("");
         // The valid process comes first, so the check also shows that earlier valid elements
         // don't let any bytes out. The Result holds only the error.
         return Write(Processes({Process(), p}));
       },
       "json: unsupported value: NaN"},
  };
  // Every case must fail the same way. Only the inner message differs.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Result<std::string> got = c.write();
    ASSERT_FALSE(got.ok());
    // Turns the generic error into an exception pointer. A null pointer means the error is some
    // other kind, and its text is printed.
    exception::ExceptionPtr ex = exception::AsException(got.error());
    ASSERT_NE(ex, nullptr) << got.error()->Error();
    // The outer code is the same for every non-finite value, whatever its sign or depth in the
    // tree.
    EXPECT_EQ(ex->GetErrorCode(), "ErrJSONFailedToSerialize");
    // The inner error has to be present before its message can be read on the next line.
    ASSERT_NE(ex->GetInnerError(), nullptr);
    // The inner message names the kind of value: NaN, +Inf or -Inf.
    EXPECT_EQ(ex->GetInnerError()->Error(), c.inner);
  }
}

}  // namespace
}  // namespace perfplugin::performance
