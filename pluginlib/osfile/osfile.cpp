/*
 * Holds the platform-independent parts of ReadWholeFile: the size of each read and the text of the
 * too-long error.
 */
#include <algorithm>

#include "pluginlib/fmtverbs/fmtverbs.h"
#include "pluginlib/osfile/osfile.h"
#include "pluginlib/osfile/osfile_internal.h"

namespace perfplugin::osfile::internal {

std::size_t NextReadLength(std::size_t have, std::size_t max_length, std::size_t buffer) {
  // Without this check the +1 below would wrap around: with the limit at size_t max and have 0,
  // the request would be 0 bytes, which reads as end of file.
  if (max_length == kNoLengthLimit) return buffer;
  // Callers stop once have exceeds max_length, so this never underflows. For example, have 99,
  // limit 100 and buffer 65536 give 2, just enough to see a 101st byte.
  return std::min(buffer, max_length - have + 1);
}

Error TooLong(const std::string& path, std::size_t reached, std::size_t max_length) {
  return fmtverbs::Errorf("read %s: file of at least %d bytes is longer than the limit of %d bytes",
                          path, reached, max_length);
}

}  // namespace perfplugin::osfile::internal
