// The processor collector: one PerformanceProcessors per call, with one
// PerformanceProcessor per processor and one PerformanceProcessorCore per
// core, from the processor-information counters and the system counters.
//
// Instance names of the processor-information rows: "_Total" (the machine),
// "N,_Total" (processor N) and "N,M" (core M of processor N). Processors
// follow the rows' order, the cores of a processor their reverse order;
// nothing is sorted.
//
// Built per request; keeps nothing between calls. Runs on the caller's
// thread; its two queries take the process-wide query lock one after the
// other.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "model/layers.h"
#include "pluginlib/logging/logging.h"
#include "pluginlib/record/time.h"
#include "resourceModel/performance/performance.h"
#include "sysinfo/cpu/cpu.h"

namespace perfplugin::dal::win {

// Error code of a failed processor-information query.
inline constexpr char kErrProcessor[] = "ErrProcessor";

class ProcessorsDalImpl final : public model::PerformanceProcessorDal {
 public:
  using InfoRow = sysinfo::cpu::Win32_PerfFormattedData_Counters_ProcessorInformation;
  using SystemRow = sysinfo::cpu::Win32_PerfFormattedData_PerfOS_System;

  explicit ProcessorsDalImpl(std::shared_ptr<logging::Logger> logger)
      : Logger(std::move(logger)) {}

  // A failed processor-information query is "ErrProcessor" around its error
  // (the system query is then not run). A failed system query is logged at
  // WARN and the work goes on with the rows that came back with it. One
  // stamp (record::NowUtc, after both queries) goes into every record.
  Result<model::Ref<performance::PerformanceProcessors>> GetProcessors() override;

  // The all-zero record (zero time, empty texts, CPUs absent) for any index;
  // runs no query and logs nothing.
  Result<model::Ref<performance::PerformanceProcessors>> GetProcessorByIndex(
      std::int32_t index) override;

  // The top record from the rows. Cannot fail; rows whose instance names
  // cannot be used are logged at WARN and skipped.
  model::Ref<performance::PerformanceProcessors> process(const std::vector<InfoRow>& rows,
                                                         const std::vector<SystemRow>& system,
                                                         const record::Time& stamp);

  // The cores of processor `n` (its text as written in the instance names),
  // walked from the last row to the first; absent when no row counts.
  std::optional<std::vector<performance::PerformanceProcessorCore>> cores(
      std::string_view n, const std::vector<InfoRow>& rows, const record::Time& stamp);

  std::shared_ptr<logging::Logger> Logger;
};

}  // namespace perfplugin::dal::win
