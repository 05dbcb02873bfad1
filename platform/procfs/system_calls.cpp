#include "platform/procfs/system_calls.h"

namespace perfplugin::platform::procfs {

Result<sysinfo::common::MemoryStatus> Calls::GlobalMemoryStatus() {
  return NewError("procfs: memory status not available");
}

Error Calls::EnablePrivilege(std::string_view) {
  return NewError("procfs: privileges not available");
}

Result<std::string> Calls::ProcessOwner(std::uint32_t) {
  return NewError("procfs: process owners not available");
}

}  // namespace perfplugin::platform::procfs
