// The Win32 calls outside WMI, answered on Linux.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/procfs/wmi_class.h"
#include "sysinfo/common/seam.h"

namespace perfplugin::platform::procfs {

class Calls final : public sysinfo::common::SystemCalls {
 public:
  // `files` must outlive the object.
  explicit Calls(const Files& files) : files_(files) {}

  Result<sysinfo::common::MemoryStatus> GlobalMemoryStatus() override;
  Error EnablePrivilege(std::string_view name) override;
  Result<std::string> ProcessOwner(std::uint32_t pid) override;

 private:
  const Files& files_;
};

}  // namespace perfplugin::platform::procfs
