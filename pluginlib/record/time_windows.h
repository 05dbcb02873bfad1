// Windows system time as a Time (Windows only; internal to the record
// module).
#pragma once

#include <cstdint>

#include "pluginlib/record/time.h"

namespace perfplugin::record {

// FromFileTime()
//
// The instant `ticks` 100-nanosecond intervals after 1601-01-01T00:00:00Z:
// a FILETIME, its two halves joined into one number.
Time FromFileTime(std::uint64_t ticks);

}  // namespace perfplugin::record
