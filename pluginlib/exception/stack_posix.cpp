#include "pluginlib/exception/stack.h"

namespace perfplugin::exception {

// libbacktrace opens /proc/self/exe itself.
std::string SymbolFile() { return {}; }

}  // namespace perfplugin::exception
