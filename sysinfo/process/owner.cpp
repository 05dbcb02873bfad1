// The privilege step and the owner lookup, through the platform's system
// calls.
#include <cstdint>

#include "sysinfo/common/seam.h"
#include "sysinfo/process/process.h"

namespace perfplugin::sysinfo::process {

Error EnableCurrentProcessPrivilege(std::string_view name) {
  return common::Calls().EnablePrivilege(name);
}

Result<std::string> Process::Username() const {
  // The process identifier is an unsigned 32-bit number on the platform; the
  // record keeps its bits in a signed field.
  return common::Calls().ProcessOwner(static_cast<std::uint32_t>(Pid));
}

}  // namespace perfplugin::sysinfo::process
