/*
 * Builds one memory record per call by reading the memory counter rows and then the memory status,
 * wrapping either failure in kErrMemory. GetMemory does both reads and takes the stamp. process
 * only copies figures into a new record, so tests can drive it with prepared rows and status.
 */
#include "dal/win/memory_dal.h"

#include <cstdint>

#include "pluginlib/exception/exception.h"
#include "pluginlib/record/clock.h"

namespace perfplugin::dal::win {

namespace {

// Reinterprets the unsigned bits as signed: 18446744073709551615 becomes -1, and any value below
// 2^63 passes unchanged.
std::int64_t Bits(std::uint64_t v) { return static_cast<std::int64_t>(v); }

}  // namespace

Result<model::Ref<performance::PerformanceMemory>> MemoryDalImpl::GetMemory() {
  sysinfo::common::QueryResult<sysinfo::mem::Win32_PerfFormattedData_PerfOS_Memory> counters =
      sysinfo::mem::PerfInfo();
  if (counters.err != nullptr) return Error(exception::New(kErrMemory, counters.err));

  sysinfo::mem::VirtualMemoryResult status = sysinfo::mem::VirtualMemory();
  if (status.err != nullptr) return Error(exception::New(kErrMemory, status.err));

  const record::Time stamp = record::NowUtc();
  return process(counters.rows, *status.stat, stamp);
}

model::Ref<performance::PerformanceMemory> MemoryDalImpl::process(
    const std::vector<sysinfo::mem::Win32_PerfFormattedData_PerfOS_Memory>& rows,
    const sysinfo::mem::VirtualMemoryStat& status, const record::Time& stamp) {
  sysinfo::mem::Win32_PerfFormattedData_PerfOS_Memory counters;
  // Only the first row is read; with none, the default-constructed row above supplies the counter
  // figures, which the no-row test expects to read 0.
  if (rows.empty()) {
    Logger->Log(logging::kWarn, "WMI returns no data for the Memory");
  } else {
    counters = rows.front();
  }

  auto m = std::make_shared<performance::PerformanceMemory>();
  m->CreateTimeUTC = stamp;
  m->CreatedBy = performance::kCreatedByAgent;
  m->Index = 0;
  m->Name = "memory";
  m->Type = "performanceMemory";
  m->PhysicalTotalBytes = Bits(status.Total);
  m->PhysicalInUseBytes = Bits(status.Used);
  m->PhysicalAvailableBytes = Bits(status.Available);
  m->VirtualTotalBytes = Bits(status.TotalVirtual);
  m->VirtualInUseBytes = Bits(status.UsedVirtual);
  m->VirtualAvailableBytes = Bits(status.AvailableVirtual);
  // The 32-bit counters are assigned without Bits and widened into the record's field, so
  // 4294967295 stays positive.
  m->PercentCommittedInUseBytes = counters.PercentCommittedBytesInUse;
  m->CommittedBytes = Bits(counters.CommittedBytes);
  m->FreeSystemPageTableEntriesBytes = counters.FreeSystemPageTableEntries;
  m->PoolNonPagedBytes = Bits(counters.PoolNonpagedBytes);
  m->PagesPerSecondBytes = counters.PagesPerSec;
  // SwapinPerSecondBytes and SwapoutPerSecondBytes have no source: 0.
  m->PagesOutputPerSec = counters.PagesOutputPerSec;
  return m;
}

}  // namespace perfplugin::dal::win
