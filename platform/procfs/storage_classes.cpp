// The storage classes.
#include "platform/procfs/wmi_class.h"

namespace perfplugin::platform::procfs {

ClassList StorageClasses() { return {}; }

}  // namespace perfplugin::platform::procfs
