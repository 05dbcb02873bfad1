#include <windows.h>

#include <system_error>

#include "pluginlib/logging/logging_test_util.h"
#include "pluginlib/stream/handle_stream_windows.h"

namespace perfplugin::logging::testing {

// CreateFileW on a directory: the system's own message.
std::string ReasonOpenDirectory() {
  return stream::SystemError("", ERROR_ACCESS_DENIED)->Error().substr(2);
}

// std::filesystem words the same refusal itself.
std::string ReasonRemoveNonEmptyDir() {
  return std::error_code(ERROR_ACCESS_DENIED, std::system_category()).message();
}

ExpectedFailure PathThroughAFile(const TempDir& dir) {
  const std::string path = dir.Join("afile/sub/plugin.log");
  return {"LoggingFileNotOpened", stream::SystemError("open " + path, ERROR_PATH_NOT_FOUND)->Error()};
}

}  // namespace perfplugin::logging::testing
