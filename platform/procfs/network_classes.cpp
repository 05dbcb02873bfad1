// The network classes.
#include "platform/procfs/wmi_class.h"

namespace perfplugin::platform::procfs {

ClassList NetworkClasses() { return {}; }

}  // namespace perfplugin::platform::procfs
