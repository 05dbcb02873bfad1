#include "pluginlib/exception/stack.h"

namespace perfplugin::exception {

// libbacktrace opens /proc/self/exe itself and finds where each object was
// loaded: every address is looked up as it is.
std::optional<SymbolImage> FindSymbolImage() { return SymbolImage{}; }

}  // namespace perfplugin::exception
