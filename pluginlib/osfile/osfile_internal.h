// What the platforms' file readers share (internal to the osfile module).
#pragma once

#include <cstddef>
#include <string>

#include "pluginlib/exception/error.h"

namespace perfplugin::osfile::internal {

// How many bytes the next read of ReadWholeFile asks for, having `have` of a
// file that may be `max_length` long, into a buffer of `buffer` bytes: never
// more than one byte past the limit, which tells a file that is too long from
// one that just fits.
std::size_t NextReadLength(std::size_t have, std::size_t max_length, std::size_t buffer);

// "read <path>: file of at least <reached> bytes is longer than the limit of
// <max_length> bytes".
Error TooLong(const std::string& path, std::size_t reached, std::size_t max_length);

}  // namespace perfplugin::osfile::internal
