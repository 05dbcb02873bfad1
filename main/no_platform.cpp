// The default platform of a build that has no backend for its platform:
// nothing is installed, so every query and call fails with the seam's
// "no platform backend installed".
#include "sysinfo/common/seam.h"

namespace perfplugin::sysinfo::common {

void InstallDefaultPlatform() {}

}  // namespace perfplugin::sysinfo::common
