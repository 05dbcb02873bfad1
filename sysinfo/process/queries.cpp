#include "sysinfo/process/process.h"

namespace perfplugin::sysinfo::process {

common::QueryResult<Win32_PerfFormattedData_PerfProc_Process> PerfProcessStats() {
  return common::RunQuery<Win32_PerfFormattedData_PerfProc_Process>();
}

}  // namespace perfplugin::sysinfo::process
