// The process classes.
#include "platform/procfs/wmi_class.h"

namespace perfplugin::platform::procfs {

ClassList ProcessClasses() { return {}; }

}  // namespace perfplugin::platform::procfs
