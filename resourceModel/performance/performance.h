// The resource-model records: what every metric answer carries.
//
// Each metric route answers with one tree of these records, written once as
// JSON by the record serialiser:
//   memory                      PerformanceMemory
//   processor, processor index  PerformanceProcessors
//                                 -> PerformanceProcessor -> PerformanceProcessorCore
//                                    (each level with its own PerformanceProcessorMetric)
//   storage                     PerformanceStorages
//                                 -> PerformanceStorage -> PerformanceStoragePartition
//                                    (disks and partitions each with a PerformanceStorageMetric)
//   network                     PerformanceNetwork -> PerformanceNetworkInterface
//   process                     PerformanceProcesses -> PerformanceProcess
//   collection                  PerformanceCollection, holding one of each top record above
//
// The records are plain values with no behaviour. The collectors fill them,
// the collection route builds the collection from copies of the five top
// records, the services pass them on unchanged, and nothing keeps a record
// after its answer is written. Nested records and list elements are held by
// value.
//
// JSON form. Each record describes its fields once (Fields(), see
// pluginlib/record/record.h); the JSON writer walks that description, so a
// record is an object whose members stand in the order below, every member
// always written, whatever its value. Keys are the field names with the first
// letter made small, except "cpus", "txQueueLength" and "rxQueueLength".
// Texts, numbers and CreateTimeUTC take the forms of pluginlib/json/json.h.
//
// Zero records. A default-constructed record has empty texts, zero numbers,
// false, the zero time (written "0001-01-01T00:00:00Z"), zero metrics and
// every list absent (written null); that is the all-zero PerformanceProcessors
// the processor-index route answers with.
//
// Lists. Every list is a std::optional<std::vector<T>>: absent (null) until
// its filler starts it, then an array of zero or more elements ([] when
// empty). Which form a list has when nothing was added to it is the filler's
// choice, stated at each list below.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "pluginlib/record/record.h"
#include "pluginlib/record/time.h"

namespace perfplugin::performance {

// Creator paths, the two texts that CreatedBy holds.
//
// kCreatedByQuillmoreAgent: PerformanceCollection, PerformanceProcesses and
// PerformanceProcess.
inline constexpr char kCreatedByQuillmoreAgent[] = "/quillmore/agent/plugin/performance";
// kCreatedByAgent: every other record the collectors fill (PerformanceMemory,
// PerformanceProcessors, PerformanceProcessor, PerformanceProcessorCore,
// PerformanceStorages, PerformanceStorage, PerformanceStoragePartition,
// PerformanceNetwork, PerformanceNetworkInterface).
inline constexpr char kCreatedByAgent[] = "/agent/plugin/performance";

// PerformanceProcessorMetric
//
// The figures of all processors, of one processor or of one core. No header.
struct PerformanceProcessorMetric {
  std::int64_t NumOfProcesses = 0;
  double PercentIOTime = 0;
  double PercentIdleTime = 0;
  double PercentInterruptTime = 0;
  double PercentSystemTime = 0;
  double PercentUserTime = 0;
  double PercentUtil = 0;
  std::int64_t InterruptsPerSec = 0;

  static constexpr auto Fields() {
    using R = PerformanceProcessorMetric;
    return std::make_tuple(record::Field("numOfProcesses", &R::NumOfProcesses),
                           record::Field("percentIOTime", &R::PercentIOTime),
                           record::Field("percentIdleTime", &R::PercentIdleTime),
                           record::Field("percentInterruptTime", &R::PercentInterruptTime),
                           record::Field("percentSystemTime", &R::PercentSystemTime),
                           record::Field("percentUserTime", &R::PercentUserTime),
                           record::Field("percentUtil", &R::PercentUtil),
                           record::Field("interruptsPerSec", &R::InterruptsPerSec));
  }
};

// PerformanceProcessorCore
//
// One core of a processor. Type comes last, after Metric.
struct PerformanceProcessorCore {
  record::Time CreateTimeUTC;
  std::string CreatedBy;
  std::int32_t Index = 0;
  std::string Name;
  PerformanceProcessorMetric Metric;
  std::string Type;

  static constexpr auto Fields() {
    using R = PerformanceProcessorCore;
    return std::make_tuple(record::Field("createTimeUTC", &R::CreateTimeUTC),
                           record::Field("createdBy", &R::CreatedBy),
                           record::Field("index", &R::Index), record::Field("name", &R::Name),
                           record::Field("metric", &R::Metric), record::Field("type", &R::Type));
  }
};

// PerformanceProcessor
//
// One processor. Cores comes first and Type last.
struct PerformanceProcessor {
  // One element added per core found; absent when there is none.
  std::optional<std::vector<PerformanceProcessorCore>> Cores;
  record::Time CreateTimeUTC;
  std::string CreatedBy;
  std::int32_t Index = 0;
  std::string Name;
  std::int32_t NumOfCores = 0;
  PerformanceProcessorMetric Metric;
  double ProcessorQueueLength = 0;
  std::string Type;

  static constexpr auto Fields() {
    using R = PerformanceProcessor;
    return std::make_tuple(record::Field("cores", &R::Cores),
                           record::Field("createTimeUTC", &R::CreateTimeUTC),
                           record::Field("createdBy", &R::CreatedBy),
                           record::Field("index", &R::Index), record::Field("name", &R::Name),
                           record::Field("numOfCores", &R::NumOfCores),
                           record::Field("metric", &R::Metric),
                           record::Field("processorQueueLength", &R::ProcessorQueueLength),
                           record::Field("type", &R::Type));
  }
};

// PerformanceProcessors
//
// All processors of the machine: the answer of the processor and
// processor-index routes.
struct PerformanceProcessors {
  record::Time CreateTimeUTC;
  std::string CreatedBy;
  std::int32_t Index = 0;
  std::string Name;
  std::string Type;
  PerformanceProcessorMetric Metric;
  // One element added per processor found; absent when there is none.
  std::optional<std::vector<PerformanceProcessor>> CPUs;

  static constexpr auto Fields() {
    using R = PerformanceProcessors;
    return std::make_tuple(record::Field("createTimeUTC", &R::CreateTimeUTC),
                           record::Field("createdBy", &R::CreatedBy),
                           record::Field("index", &R::Index), record::Field("name", &R::Name),
                           record::Field("type", &R::Type), record::Field("metric", &R::Metric),
                           record::Field("cpus", &R::CPUs));
  }
};

// PerformanceMemory
//
// The memory figures: the answer of the memory route.
struct PerformanceMemory {
  record::Time CreateTimeUTC;
  std::string CreatedBy;
  std::int32_t Index = 0;
  std::string Name;
  std::string Type;
  std::int64_t PhysicalTotalBytes = 0;
  std::int64_t PhysicalInUseBytes = 0;
  std::int64_t PhysicalAvailableBytes = 0;
  std::int64_t VirtualTotalBytes = 0;
  std::int64_t VirtualInUseBytes = 0;
  std::int64_t VirtualAvailableBytes = 0;
  std::int64_t PercentCommittedInUseBytes = 0;
  std::int64_t CommittedBytes = 0;
  std::int64_t FreeSystemPageTableEntriesBytes = 0;
  std::int64_t PoolNonPagedBytes = 0;
  std::int64_t PagesPerSecondBytes = 0;
  std::int64_t SwapinPerSecondBytes = 0;
  std::int64_t SwapoutPerSecondBytes = 0;
  std::int64_t PagesOutputPerSec = 0;

  static constexpr auto Fields() {
    using R = PerformanceMemory;
    return std::make_tuple(
        record::Field("createTimeUTC", &R::CreateTimeUTC),
        record::Field("createdBy", &R::CreatedBy), record::Field("index", &R::Index),
        record::Field("name", &R::Name), record::Field("type", &R::Type),
        record::Field("physicalTotalBytes", &R::PhysicalTotalBytes),
        record::Field("physicalInUseBytes", &R::PhysicalInUseBytes),
        record::Field("physicalAvailableBytes", &R::PhysicalAvailableBytes),
        record::Field("virtualTotalBytes", &R::VirtualTotalBytes),
        record::Field("virtualInUseBytes", &R::VirtualInUseBytes),
        record::Field("virtualAvailableBytes", &R::VirtualAvailableBytes),
        record::Field("percentCommittedInUseBytes", &R::PercentCommittedInUseBytes),
        record::Field("committedBytes", &R::CommittedBytes),
        record::Field("freeSystemPageTableEntriesBytes", &R::FreeSystemPageTableEntriesBytes),
        record::Field("poolNonPagedBytes", &R::PoolNonPagedBytes),
        record::Field("pagesPerSecondBytes", &R::PagesPerSecondBytes),
        record::Field("swapinPerSecondBytes", &R::SwapinPerSecondBytes),
        record::Field("swapoutPerSecondBytes", &R::SwapoutPerSecondBytes),
        record::Field("pagesOutputPerSec", &R::PagesOutputPerSec));
  }
};

// PerformanceStorageMetric
//
// The figures of one physical disk or one partition. No header. Note the
// unsigned queue lengths (64 bits) and seconds per transfer (32 bits).
struct PerformanceStorageMetric {
  double IdleTime = 0;
  std::int64_t WriteCompleted = 0;
  std::int64_t WriteTimeMs = 0;
  std::uint64_t AvgDiskWriteQueueLength = 0;
  std::uint32_t AvgDiskSecPerWrite = 0;
  std::int64_t ReadCompleted = 0;
  std::int64_t ReadTimeMs = 0;
  std::uint64_t AvgDiskReadQueueLength = 0;
  std::uint32_t AvgDiskSecPerRead = 0;
  std::int64_t FreeSpaceBytes = 0;
  std::int64_t UsedSpaceBytes = 0;
  std::int64_t TotalSpaceBytes = 0;
  double DiskTimeTotal = 0;

  static constexpr auto Fields() {
    using R = PerformanceStorageMetric;
    return std::make_tuple(record::Field("idleTime", &R::IdleTime),
                           record::Field("writeCompleted", &R::WriteCompleted),
                           record::Field("writeTimeMs", &R::WriteTimeMs),
                           record::Field("avgDiskWriteQueueLength", &R::AvgDiskWriteQueueLength),
                           record::Field("avgDiskSecPerWrite", &R::AvgDiskSecPerWrite),
                           record::Field("readCompleted", &R::ReadCompleted),
                           record::Field("readTimeMs", &R::ReadTimeMs),
                           record::Field("avgDiskReadQueueLength", &R::AvgDiskReadQueueLength),
                           record::Field("avgDiskSecPerRead", &R::AvgDiskSecPerRead),
                           record::Field("freeSpaceBytes", &R::FreeSpaceBytes),
                           record::Field("usedSpaceBytes", &R::UsedSpaceBytes),
                           record::Field("totalSpaceBytes", &R::TotalSpaceBytes),
                           record::Field("diskTimeTotal", &R::DiskTimeTotal));
  }
};

// PerformanceStoragePartition
//
// One partition of a physical disk. Mounted comes before Metric.
struct PerformanceStoragePartition {
  record::Time CreateTimeUTC;
  std::string CreatedBy;
  std::int32_t Index = 0;
  std::string Name;
  std::string Type;
  bool Mounted = false;
  PerformanceStorageMetric Metric;

  static constexpr auto Fields() {
    using R = PerformanceStoragePartition;
    return std::make_tuple(record::Field("createTimeUTC", &R::CreateTimeUTC),
                           record::Field("createdBy", &R::CreatedBy),
                           record::Field("index", &R::Index), record::Field("name", &R::Name),
                           record::Field("type", &R::Type), record::Field("mounted", &R::Mounted),
                           record::Field("metric", &R::Metric));
  }
};

// PerformanceStorage
//
// One physical disk.
struct PerformanceStorage {
  record::Time CreateTimeUTC;
  std::string CreatedBy;
  std::int32_t Index = 0;
  std::string Name;
  std::string Type;
  PerformanceStorageMetric Metric;
  // One element added per partition; absent when there is none.
  std::optional<std::vector<PerformanceStoragePartition>> Partitions;

  static constexpr auto Fields() {
    using R = PerformanceStorage;
    return std::make_tuple(record::Field("createTimeUTC", &R::CreateTimeUTC),
                           record::Field("createdBy", &R::CreatedBy),
                           record::Field("index", &R::Index), record::Field("name", &R::Name),
                           record::Field("type", &R::Type), record::Field("metric", &R::Metric),
                           record::Field("partitions", &R::Partitions));
  }
};

// PerformanceStorages
//
// All physical disks: the answer of the storage route. No Index.
struct PerformanceStorages {
  record::Time CreateTimeUTC;
  std::string CreatedBy;
  std::string Name;
  std::string Type;
  // One element added per disk; absent when there is none.
  std::optional<std::vector<PerformanceStorage>> Storages;

  static constexpr auto Fields() {
    using R = PerformanceStorages;
    return std::make_tuple(record::Field("createTimeUTC", &R::CreateTimeUTC),
                           record::Field("createdBy", &R::CreatedBy),
                           record::Field("name", &R::Name), record::Field("type", &R::Type),
                           record::Field("storages", &R::Storages));
  }
};

// PerformanceNetworkInterface
//
// One network interface.
struct PerformanceNetworkInterface {
  record::Time CreateTimeUTC;
  std::string CreatedBy;
  std::int32_t Index = 0;
  std::string Name;
  std::string Type;
  std::int64_t ReceivedBytes = 0;
  std::int64_t TransmittedBytes = 0;
  std::int64_t TXQueueLength = 0;
  std::int64_t RXQueueLength = 0;
  std::int64_t ReceivedBytesPerSec = 0;
  std::int64_t TransmittedBytesPerSec = 0;
  std::int64_t TotalBytesPerSec = 0;

  static constexpr auto Fields() {
    using R = PerformanceNetworkInterface;
    return std::make_tuple(record::Field("createTimeUTC", &R::CreateTimeUTC),
                           record::Field("createdBy", &R::CreatedBy),
                           record::Field("index", &R::Index), record::Field("name", &R::Name),
                           record::Field("type", &R::Type),
                           record::Field("receivedBytes", &R::ReceivedBytes),
                           record::Field("transmittedBytes", &R::TransmittedBytes),
                           record::Field("txQueueLength", &R::TXQueueLength),
                           record::Field("rxQueueLength", &R::RXQueueLength),
                           record::Field("receivedBytesPerSec", &R::ReceivedBytesPerSec),
                           record::Field("transmittedBytesPerSec", &R::TransmittedBytesPerSec),
                           record::Field("totalBytesPerSec", &R::TotalBytesPerSec));
  }
};

// PerformanceNetwork
//
// All network interfaces: the answer of the network route.
struct PerformanceNetwork {
  record::Time CreateTimeUTC;
  std::string CreatedBy;
  std::int32_t Index = 0;
  std::string Name;
  std::string Type;
  // Made with one element per query row, so an empty list ([]) when there is
  // none; absent only in a zero record.
  std::optional<std::vector<PerformanceNetworkInterface>> Interface;

  static constexpr auto Fields() {
    using R = PerformanceNetwork;
    return std::make_tuple(record::Field("createTimeUTC", &R::CreateTimeUTC),
                           record::Field("createdBy", &R::CreatedBy),
                           record::Field("index", &R::Index), record::Field("name", &R::Name),
                           record::Field("type", &R::Type),
                           record::Field("interface", &R::Interface));
  }
};

// PerformanceProcess
//
// One process. ProcessID stands between Name and Type.
struct PerformanceProcess {
  record::Time CreateTimeUTC;
  std::string CreatedBy;
  std::int32_t Index = 0;
  std::string Name;
  std::int32_t ProcessID = 0;
  std::string Type;
  double PercentCPUUsage = 0;
  std::int64_t HandleCount = 0;
  std::int64_t ThreadCount = 0;
  std::int64_t PrivateBytes = 0;
  std::string UserName;

  static constexpr auto Fields() {
    using R = PerformanceProcess;
    return std::make_tuple(record::Field("createTimeUTC", &R::CreateTimeUTC),
                           record::Field("createdBy", &R::CreatedBy),
                           record::Field("index", &R::Index), record::Field("name", &R::Name),
                           record::Field("processID", &R::ProcessID),
                           record::Field("type", &R::Type),
                           record::Field("percentCPUUsage", &R::PercentCPUUsage),
                           record::Field("handleCount", &R::HandleCount),
                           record::Field("threadCount", &R::ThreadCount),
                           record::Field("privateBytes", &R::PrivateBytes),
                           record::Field("userName", &R::UserName));
  }
};

// PerformanceProcesses
//
// All processes: the answer of the process route. No Index.
struct PerformanceProcesses {
  record::Time CreateTimeUTC;
  std::string CreatedBy;
  std::string Name;
  std::string Type;
  // Made empty ([]), then one element added per process; absent only in a
  // zero record.
  std::optional<std::vector<PerformanceProcess>> Processes;

  static constexpr auto Fields() {
    using R = PerformanceProcesses;
    return std::make_tuple(record::Field("createTimeUTC", &R::CreateTimeUTC),
                           record::Field("createdBy", &R::CreatedBy),
                           record::Field("name", &R::Name), record::Field("type", &R::Type),
                           record::Field("processes", &R::Processes));
  }
};

// PerformanceCollection
//
// All five metrics at once: the answer of the collection route, which fills
// each list with exactly one element, a copy of that metric's top record.
// No Index.
struct PerformanceCollection {
  record::Time CreateTimeUTC;
  std::string CreatedBy;
  std::string Name;
  std::string Type;
  std::optional<std::vector<PerformanceProcessors>> Processors;
  std::optional<std::vector<PerformanceMemory>> Memory;
  std::optional<std::vector<PerformanceStorages>> Storages;
  std::optional<std::vector<PerformanceNetwork>> Network;
  std::optional<std::vector<PerformanceProcesses>> Processes;

  static constexpr auto Fields() {
    using R = PerformanceCollection;
    return std::make_tuple(record::Field("createTimeUTC", &R::CreateTimeUTC),
                           record::Field("createdBy", &R::CreatedBy),
                           record::Field("name", &R::Name), record::Field("type", &R::Type),
                           record::Field("processors", &R::Processors),
                           record::Field("memory", &R::Memory),
                           record::Field("storages", &R::Storages),
                           record::Field("network", &R::Network),
                           record::Field("processes", &R::Processes));
  }
};

}  // namespace perfplugin::performance
