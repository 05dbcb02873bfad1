// The memory classes.
#include <string>

#include "platform/procfs/wmi_class.h"
#include "pluginlib/textutil/textutil.h"

namespace perfplugin::platform::procfs {
namespace {

// Win32_OperatingSystem: the virtual memory is the physical memory plus the
// swap space, in kilobytes.
Result<std::vector<Row>> OperatingSystemRows(Context& ctx) {
  Result<std::string> meminfo = ctx.files().Read("/proc/meminfo");
  if (!meminfo.ok()) return meminfo.error();
  auto kb = [&](std::string_view key) { return KeyedNumber(*meminfo, key).value_or(0); };
  auto line = [&](std::string_view path) {
    Result<std::string> t = ctx.files().Read(path);
    return t.ok() ? std::string(textutil::TrimSpace(*t)) : std::string();
  };
  std::string name = line("/proc/sys/kernel/ostype");
  std::string release = line("/proc/sys/kernel/osrelease");
  if (name.empty()) name = "Linux";
  if (!release.empty()) name += " " + release;
  Row row;
  row.Set("Name", name)
      .Set("TotalVirtualMemorySize", kb("MemTotal") + kb("SwapTotal"))
      .Set("FreeVirtualMemory", kb("MemAvailable") + kb("SwapFree"));
  return std::vector<Row>{std::move(row)};
}

}  // namespace

ClassList MemoryClasses() {
  ClassList list;
  list.push_back(ClassDef{"Win32_OperatingSystem",
                          {{"Name", CimType::kString},
                           {"TotalVirtualMemorySize", CimType::kUint64},
                           {"FreeVirtualMemory", CimType::kUint64}},
                          OperatingSystemRows});
  return list;
}

}  // namespace perfplugin::platform::procfs
