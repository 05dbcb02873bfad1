// The memory status: physical figures from the memory-status call, virtual
// figures from the first row of Win32_OperatingSystem.
#include <memory>

#include "sysinfo/common/seam.h"
#include "sysinfo/mem/mem.h"

namespace perfplugin::sysinfo::mem {

namespace {
constexpr std::uint64_t kKilobyte = 1024;
}  // namespace

VirtualMemoryResult VirtualMemory() {
  VirtualMemoryResult out;
  Result<common::MemoryStatus> status = common::Calls().GlobalMemoryStatus();
  if (!status.ok()) {
    out.err = status.error();
    return out;
  }

  out.stat = std::make_unique<VirtualMemoryStat>();
  VirtualMemoryStat& s = *out.stat;
  s.Total = status->total_phys;
  s.Available = status->avail_phys;
  s.UsedPercent = static_cast<double>(status->memory_load);
  s.Used = s.Total - s.Available;  // unsigned: wraps when Available > Total

  common::QueryResult<Win32_OperatingSystem> q = common::RunQuery<Win32_OperatingSystem>();
  if (q.err != nullptr) {
    out.err = q.err;
    return out;
  }
  // Without a row the virtual figures cannot be taken; a record of zeros
  // would pass for a machine without virtual memory.
  if (q.rows.empty()) {
    out.err = NewError("memory status: Win32_OperatingSystem returned no row");
    return out;
  }
  const Win32_OperatingSystem& os = q.rows.front();
  // Kilobytes to bytes in unsigned 64-bit arithmetic; high bits are lost.
  s.TotalVirtual = os.TotalVirtualMemorySize * kKilobyte;
  s.AvailableVirtual = os.FreeVirtualMemory * kKilobyte;
  s.UsedVirtual = s.TotalVirtual - s.AvailableVirtual;
  return out;
}

}  // namespace perfplugin::sysinfo::mem
