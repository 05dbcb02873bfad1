// The memory classes.
#include <string>

#include "platform/procfs/memory_parse.h"
#include "platform/procfs/wmi_class.h"
#include "pluginlib/textutil/textutil.h"

namespace perfplugin::platform::procfs {
namespace {

// Win32_OperatingSystem: the virtual memory is the physical memory plus the
// swap space, in kilobytes. Not a counter: it never waits for the window.
Result<std::vector<Row>> OperatingSystemRows(Context& ctx) {
  // Unlike the kernel name files below, a meminfo that cannot be read fails the whole class.
  Result<std::string> meminfo = ctx.files().Read("/proc/meminfo");
  if (!meminfo.ok()) return meminfo.error();
  const sysinfo::mem::Win32_OperatingSystem os = OperatingSystemOf(ParseMeminfo(*meminfo));
  // A kernel file that is missing or unreadable reads as an empty string instead of failing the
  // class; its text is trimmed of surrounding whitespace.
  auto line = [&](std::string_view path) {
    Result<std::string> t = ctx.files().Read(path);
    return t.ok() ? std::string(textutil::TrimSpace(*t)) : std::string();
  };
  std::string name = line("/proc/sys/kernel/ostype");
  std::string release = line("/proc/sys/kernel/osrelease");
  // Without ostype the name falls back to "Linux"; with a release it becomes the name, a space and
  // the release, and without a release it stays the name alone.
  if (name.empty()) name = "Linux";
  if (!release.empty()) name += " " + release;
  Row row;
  // The two memory figures stay in kilobytes as OperatingSystemOf gives them; they are not
  // converted to bytes.
  row.Set("Name", name)
      .Set("TotalVirtualMemorySize", os.TotalVirtualMemorySize)
      .Set("FreeVirtualMemory", os.FreeVirtualMemory);
  return std::vector<Row>{std::move(row)};
}

// Win32_PerfFormattedData_PerfOS_Memory: one instance; the paging rates over
// the run's window, the sizes as they are after it.
Result<std::vector<Row>> MemoryCounterRows(Context& ctx) {
  // The vmstat pair comes from the window: the before and after texts and the nanoseconds between
  // them. An error of the window fails the class before meminfo is read.
  Result<Pair> vmstat = ctx.Window().Of(&Reading::vmstat);
  if (!vmstat.ok()) return vmstat.error();
  // meminfo is read once, after the window has returned, so the sizes describe the moment after
  // the window.
  Result<std::string> meminfo = ctx.files().Read("/proc/meminfo");
  if (!meminfo.ok()) return meminfo.error();
  const sysinfo::mem::Win32_PerfFormattedData_PerfOS_Memory m =
      MemoryCountersOf(ParseMeminfo(*meminfo), ParseVmstat(vmstat->before),
                       ParseVmstat(vmstat->after), vmstat->elapsed_ns);
  Row row;
  // One instance with an empty Name.
  row.Set("Name", "")
      .Set("AvailableBytes", m.AvailableBytes)
      .Set("CommittedBytes", m.CommittedBytes)
      .Set("PercentCommittedBytesInUse", m.PercentCommittedBytesInUse)
      .Set("FreeSystemPageTableEntries", m.FreeSystemPageTableEntries)
      .Set("PagesPerSec", m.PagesPerSec)
      .Set("PoolNonpagedBytes", m.PoolNonpagedBytes)
      .Set("PagesOutputPerSec", m.PagesOutputPerSec);
  return std::vector<Row>{std::move(row)};
}

}  // namespace

// Each ClassDef names the properties and their CIM types, which must match the names passed to
// Row::Set in its row function; the 32-bit types are the figures that MemoryCountersOf computes as
// 32-bit values.
ClassList MemoryClasses() {
  ClassList list;
  list.push_back(ClassDef{"Win32_OperatingSystem",
                          {{"Name", CimType::kString},
                           {"TotalVirtualMemorySize", CimType::kUint64},
                           {"FreeVirtualMemory", CimType::kUint64}},
                          OperatingSystemRows});
  list.push_back(ClassDef{"Win32_PerfFormattedData_PerfOS_Memory",
                          {{"Name", CimType::kString},
                           {"AvailableBytes", CimType::kUint64},
                           {"CommittedBytes", CimType::kUint64},
                           {"PercentCommittedBytesInUse", CimType::kUint32},
                           {"FreeSystemPageTableEntries", CimType::kUint32},
                           {"PagesPerSec", CimType::kUint32},
                           {"PoolNonpagedBytes", CimType::kUint64},
                           {"PagesOutputPerSec", CimType::kUint32}},
                          MemoryCounterRows});
  return list;
}

}  // namespace perfplugin::platform::procfs
