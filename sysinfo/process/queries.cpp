/*
 * Runs the process-counter class query through the shared query helper, and announces that class
 * to the platform backend ahead of the run's first query.
 */
#include "sysinfo/process/process.h"

#include "sysinfo/common/seam.h"

namespace perfplugin::sysinfo::process {

common::QueryResult<Win32_PerfFormattedData_PerfProc_Process> PerfProcessStats() {
  return common::RunQuery<Win32_PerfFormattedData_PerfProc_Process>();
}

void ExpectPerfProcessStats() {
  common::Wmi().Expect(Win32_PerfFormattedData_PerfProc_Process::kClassName);
}

}  // namespace perfplugin::sysinfo::process
