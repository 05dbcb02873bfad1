/*
 * Runs the generic query for the memory counter record, passing its rows and error through.
 */
#include "sysinfo/mem/mem.h"

namespace perfplugin::sysinfo::mem {

common::QueryResult<Win32_PerfFormattedData_PerfOS_Memory> PerfInfo() {
  return common::RunQuery<Win32_PerfFormattedData_PerfOS_Memory>();
}

}  // namespace perfplugin::sysinfo::mem
