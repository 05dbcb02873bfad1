// On Windows the default platform is this backend.
#include "platform/windows/backend.h"
#include "sysinfo/common/seam.h"

namespace perfplugin::sysinfo::common {

void InstallDefaultPlatform() { platform::windows::Install(); }

}  // namespace perfplugin::sysinfo::common
