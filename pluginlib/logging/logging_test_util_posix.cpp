#include "pluginlib/logging/logging_test_util.h"

namespace perfplugin::logging::testing {

std::string ReasonOpenDirectory() { return "Is a directory"; }
std::string ReasonRemoveNonEmptyDir() { return "Directory not empty"; }

}  // namespace perfplugin::logging::testing
