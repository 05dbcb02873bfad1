// The processor classes.
#include "platform/procfs/wmi_class.h"

namespace perfplugin::platform::procfs {

ClassList ProcessorClasses() { return {}; }

}  // namespace perfplugin::platform::procfs
