// On Linux the default platform is this backend.
#include "platform/procfs/procfs.h"
#include "sysinfo/common/seam.h"

namespace perfplugin::sysinfo::common {

void InstallDefaultPlatform() { platform::procfs::Install(); }

}  // namespace perfplugin::sysinfo::common
