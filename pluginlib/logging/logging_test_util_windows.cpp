#include <windows.h>

#include <system_error>

#include "pluginlib/logging/logging_test_util.h"
#include "pluginlib/stream/handle_stream.h"

namespace perfplugin::logging::testing {

// CreateFileW on a directory: the system's own message.
std::string ReasonOpenDirectory() {
  return stream::SystemError("", ERROR_ACCESS_DENIED)->Error().substr(2);
}

// std::filesystem words the same refusal itself.
std::string ReasonRemoveNonEmptyDir() {
  return std::error_code(ERROR_ACCESS_DENIED, std::system_category()).message();
}

}  // namespace perfplugin::logging::testing
