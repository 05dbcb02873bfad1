// The process collector: one record per process with its owner account.
//
// GetProcess enables "SeDebugPrivilege" (its result ignored), runs the
// process-counter query, looks up the owner of every row whose IDProcess is
// not 0, one after another, and stamps every record of the answer once,
// after the last lookup. Every row becomes a record: "Idle" and "_Total"
// included, nothing sorted, no limit applied.
//
// Not thread-safe; built per request.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/layers.h"
#include "pluginlib/logging/logging.h"
#include "resourceModel/performance/performance.h"
#include "sysinfo/process/process.h"

namespace perfplugin::dal::process {

// One query row with its owner.
struct winProcessPerformance {
  sysinfo::process::Win32_PerfFormattedData_PerfProc_Process WMIPerfProcessData;
  std::string UserName;  // empty when not looked up or not found
  std::uint64_t DiskReadBytesPerSec = 0;
  std::uint64_t DiskWriteBytesPerSec = 0;
  std::uint64_t NetSendBytesPerSec = 0;
  std::uint64_t NetReceiveBytesPerSec = 0;
};

class ProcWMIDalImpl final : public model::PerformanceProcessDal {
 public:
  explicit ProcWMIDalImpl(std::shared_ptr<logging::Logger> logger) : Logger(std::move(logger)) {}

  // The process answer, or "ErrProcess" around the query's error (then no
  // owner is looked up).
  Result<model::Ref<performance::PerformanceProcesses>> GetProcess() override;

  // The answer built from the rows; `Processes` is [] without rows.
  model::Ref<performance::PerformanceProcesses> translateWMIDataToModel(
      const std::vector<winProcessPerformance>& rows);

  std::shared_ptr<logging::Logger> Logger;  // nothing is logged
};

}  // namespace perfplugin::dal::process
