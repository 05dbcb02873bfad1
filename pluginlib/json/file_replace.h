// Replacing a file whole (internal to the json module).
//
// ReplaceContent writes the new bytes to a temporary file beside the target,
// flushes it to disk and renames it over the target, so that a reader of the
// target sees either the old bytes or all of the new ones, and a failure at
// any step leaves the target as it was and no temporary behind.
//
// Linux: the temporary is made without a name where the file system allows
// it (O_TMPFILE) and linked under a temporary name only once it is
// complete, just before the rename: a writer killed while writing leaves
// nothing. Where the file system refuses that, the temporary is named from
// the start.
// Windows: the temporary is named from the start, flushed
// (FlushFileBuffers) and moved over the target with MoveFileExW
// (MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH). A target that
// another run holds open refuses the move for that while: the move is tried
// again for up to kReplaceRetryMs.
//
// The new file keeps what the old one had of its own: on Linux its owner,
// group and mode, as far as the writer may set them; on Windows its
// attributes (but read-only: a read-only target is refused) and its security
// descriptor: the DACL, protected from inheritance or not, and the owner
// where the writer may set it. The temporary has them before its first byte
// (on Windows the security from its creation on, the attributes before the
// rename), so no account reads the new content that could not read the old.
// A DACL that cannot be read or given fails the replace.
//
// The calls each platform makes go through a FileSystem
// (file_system_posix.h, file_system_windows.h), which tests override to make
// one step fail.
#pragma once

#include <string>
#include <string_view>

#include "pluginlib/exception/error.h"

namespace perfplugin::json::internal {

// The platform's file-system calls (file_system_posix.h,
// file_system_windows.h).
class FileSystem;

// How long a replace waits for other runs to close the target (Windows).
inline constexpr int kReplaceRetryMs = 2000;

// The system's file system.
FileSystem& SystemFileSystem();

// ResolveTarget()
//
// The file a path names, its symbolic links resolved, as an absolute path;
// the path itself when it cannot be resolved (it names nothing yet, say).
std::string ResolveTarget(const std::string& path);

// ReplaceContent()
//
// Replaces the file at `path` (following a symbolic link to the file it
// names) with `data`, as SerializerJSON::WriteFile describes: a target that
// exists but cannot be opened for writing (or, on Windows, whose attributes
// or security cannot be read), or a temporary that cannot be created, given
// them or renamed over it, gives "ErrJSONFileCreateError"; a failing
// write, flush or close of the temporary "ErrJSONFailedToSerialize"; both
// with the operating system's error inside. That error names `path`, except
// when the temporary cannot be created: it then names the directory that
// refused it ("create temporary file in <directory>: ...").
[[nodiscard]] Error ReplaceContent(FileSystem& fs, const std::string& path, std::string_view data);

// IsTemporaryOf()
//
// Whether the directory entry `name` is named like a temporary that
// ReplaceContent makes for a target whose final path element is `base`:
// ".<base>.tmp.<pid>.<ticks>.<attempt>", the last three decimal.
bool IsTemporaryOf(std::string_view name, std::string_view base);

// TemporaryName()
//
// The final path element of the temporary that attempt `attempt` of process
// `pid` makes for a target whose final path element is `base`.
std::string TemporaryName(std::string_view base, unsigned long pid, unsigned attempt);

// RemoveLeftTemporaries()
//
// Unlinks (through `fs`) every entry beside `target` (a resolved path) that
// IsTemporaryOf names a temporary of it; see json::RemoveLeftTemporaries.
// Returns how many were removed.
std::size_t RemoveLeftTemporaries(FileSystem& fs, const std::string& target);

}  // namespace perfplugin::json::internal
