// The memory collector: one PerformanceMemory per call, joining the memory
// counters (Win32_PerfFormattedData_PerfOS_Memory) with the memory status
// (physical memory and Win32_OperatingSystem's virtual memory).
//
// Built per request; keeps nothing between calls. Runs on the caller's
// thread; its two queries take the process-wide query lock one after the
// other.
#pragma once

#include <memory>
#include <vector>

#include "model/layers.h"
#include "pluginlib/logging/logging.h"
#include "pluginlib/record/time.h"
#include "resourceModel/performance/performance.h"
#include "sysinfo/mem/mem.h"

namespace perfplugin::dal::win {

// Error code of every failure of GetMemory.
inline constexpr char kErrMemory[] = "ErrMemory";

class MemoryDalImpl final : public model::PerformanceMemoryDal {
 public:
  explicit MemoryDalImpl(std::shared_ptr<logging::Logger> logger) : Logger(std::move(logger)) {}

  // Runs the counter query first; its failure is "ErrMemory" around the
  // query error and the memory status is then never read. Then the memory
  // status; its failure (the call or the virtual-memory query) is
  // "ErrMemory" around that error. On success one stamp (record::NowUtc,
  // taken after both reads) goes into the record. A counter answer without
  // rows is no failure: one WARN line and the counter figures stay 0.
  Result<model::Ref<performance::PerformanceMemory>> GetMemory() override;

  // Builds the record from the counter rows (first row only) and the status.
  // Unsigned 64-bit figures are copied bit for bit (2^63 and above read as
  // negative); unsigned 32-bit ones are widened.
  model::Ref<performance::PerformanceMemory> process(
      const std::vector<sysinfo::mem::Win32_PerfFormattedData_PerfOS_Memory>& rows,
      const sysinfo::mem::VirtualMemoryStat& status, const record::Time& stamp);

  std::shared_ptr<logging::Logger> Logger;
};

}  // namespace perfplugin::dal::win
