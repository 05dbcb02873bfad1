/*
 * Each function runs the generic query for its record type with no condition and hands back the
 * rows and error unchanged.
 */
#include "sysinfo/cpu/cpu.h"

namespace perfplugin::sysinfo::cpu {

common::QueryResult<Win32_PerfFormattedData_Counters_ProcessorInformation> PerfInfo() {
  return common::RunQuery<Win32_PerfFormattedData_Counters_ProcessorInformation>();
}

common::QueryResult<Win32_PerfFormattedData_PerfOS_System> ProcInfo() {
  return common::RunQuery<Win32_PerfFormattedData_PerfOS_System>();
}

}  // namespace perfplugin::sysinfo::cpu
