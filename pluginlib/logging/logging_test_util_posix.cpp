/*
 * Gives the Linux wording of the failures the logging tests provoke: the errno texts, and the stat
 * refusal for a parent path that runs through a file.
 */
#include "pluginlib/logging/logging_test_util.h"

namespace perfplugin::logging::testing {

std::string ReasonOpenDirectory() { return "Is a directory"; }
std::string ReasonRemoveNonEmptyDir() { return "Directory not empty"; }

ExpectedFailure PathThroughAFile(const TempDir& dir) {
  return {"LoggingFileParentPathNotDir", "stat " + dir.Join("afile/sub") + ": Not a directory"};
}

}  // namespace perfplugin::logging::testing
