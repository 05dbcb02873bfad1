// Files by path, one code for both platforms above this module.
//
// Paths are UTF-8 texts inside the program. ToPath gives the platform's own
// form of one for std::filesystem (on Windows through textutil::Widen, so no
// code page takes part) and FromPath the text of a path; the modules use
// std::filesystem for directories, status and removal. What std::filesystem
// does not offer is here: a file opened for reading that another process may
// still replace, rotate or remove while it is open.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "pluginlib/exception/error.h"
#include "pluginlib/stream/stream.h"

namespace perfplugin::osfile {

// The path of the UTF-8 text `utf8`, and back. On Linux the bytes pass
// unchanged; on Windows an invalid byte or unpaired surrogate becomes U+FFFD.
std::filesystem::path ToPath(std::string_view utf8);
std::string FromPath(const std::filesystem::path& path);

// OpenForReading()
//
// Opens the file `path` for reading only (on Windows sharing reading,
// writing and deletion with other openers). The reader reads the file to its
// end ("read: <reason>" on failure); Close closes it, and a second Close or a
// Read after Close fails with "close <path>: file already closed" or
// "read <path>: file already closed"; a reader never closed closes the file
// when destroyed. Failure: "open <path>: <reason>" and no reader.
[[nodiscard]] Result<std::unique_ptr<stream::ReadCloser>> OpenForReading(const std::string& path);

// No bound on the length of what ReadWholeFile reads.
inline constexpr std::size_t kNoLengthLimit = static_cast<std::size_t>(-1);

// ReadWholeFile()
//
// The whole content of the file `path`, opened as OpenForReading opens it,
// when it is at most `max_length` bytes long. Reading stops after
// max_length + 1 bytes, so an endless file (a device, say) ends the read as
// well: "read <path>: file of at least <max_length + 1> bytes is longer than
// the limit of <max_length> bytes". Other failures: "open <path>: <reason>"
// or "read <path>: <reason>".
[[nodiscard]] Result<std::string> ReadWholeFile(const std::string& path,
                                                std::size_t max_length = kNoLengthLimit);

}  // namespace perfplugin::osfile
