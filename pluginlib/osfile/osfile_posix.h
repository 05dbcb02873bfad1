// The open of files by path on Linux, for the modules' own POSIX sources.
#pragma once

#include <string>

namespace perfplugin::osfile {

// OpenWithoutWaiting()
//
// Opens `path` with the open flags `flags` (O_CLOEXEC added) without waiting
// for the other end of a FIFO: a FIFO opened for reading without a writer
// then reads as empty, and one opened for writing without a reader fails
// with ENXIO. The descriptor is made blocking again, so reads and writes
// wait as usual. The descriptor, or -1 with errno set.
int OpenWithoutWaiting(const std::string& path, int flags);

}  // namespace perfplugin::osfile
