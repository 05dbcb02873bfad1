/*
 * Each function runs the generic query for one disk record and returns its rows and error
 * unchanged; only LogicalDiskSize adds a condition.
 */
#include "sysinfo/disk/disk.h"

namespace perfplugin::sysinfo::disk {

common::QueryResult<Win32_PerfFormattedData_PerfDisk_PhysicalDisk> PhysicalDisksStats() {
  return common::RunQuery<Win32_PerfFormattedData_PerfDisk_PhysicalDisk>();
}

common::QueryResult<Win32_PerfFormattedData_PerfDisk_LogicalDisk> LogicalPartitionsStats() {
  return common::RunQuery<Win32_PerfFormattedData_PerfDisk_LogicalDisk>();
}

// Fixed hard disks only.
common::QueryResult<Win32_LogicalDisk> LogicalDiskSize() {
  // The condition text is passed on as is and follows the selected columns and the class name.
  return common::RunQuery<Win32_LogicalDisk>("where MediaType = 12");
}

common::QueryResult<Win32_DiskDrive> Info() { return common::RunQuery<Win32_DiskDrive>(); }

}  // namespace perfplugin::sysinfo::disk
