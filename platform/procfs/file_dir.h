// Small files read many times per run, read the cheap way.
//
// A run reads small files of every process (stat at both readings of the
// window, then statm and status once) and of every CPU (its package and
// frequency). Opening "/proc/<pid>/stat" from the root walks the whole path
// each time, and a read loop to the end costs one more call per file. So
// these files are opened relative to one directory descriptor (of /proc, of
// /sys/devices/system/cpu) and read with one read into a stack buffer: each
// is a single record far below 4 KB, which the kernel hands over whole to
// one read with room for it; a second read is made only when the buffer
// fills. No stdio. (Files with many records, such as /proc/vmstat, come a
// page per read and are read through Files::Read.)
//
// The directory is a path below the Files root (Files::Rooted("/proc")), so
// tests root it at a fixture tree; everything here works the same on
// fixture files, except that ProcessStats keeps files open only on a real
// proc root.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pluginlib/exception/error.h"

namespace perfplugin::platform::procfs {

// The room PidPath() needs.
inline constexpr std::size_t kPidPathSize = 48;

// PidPath()
//
// Writes "<pid>/<leaf>" and a terminating NUL into `out`; returns its
// length. REQUIRES: leaf.size() <= 32.
std::size_t PidPath(std::uint32_t pid, std::string_view leaf, char (&out)[kPidPathSize]);

// FileDir
//
// One open directory descriptor and the small files below it. Pids()
// moves the descriptor's offset and must not run concurrently with itself;
// every other call is thread-safe.
class FileDir {
 public:
  // Opens `root` (O_DIRECTORY). With a root that cannot be opened every
  // read still works, by full path, and fails as such a path does.
  explicit FileDir(std::string root);
  ~FileDir();
  FileDir(const FileDir&) = delete;
  FileDir& operator=(const FileDir&) = delete;

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const std::string& root() const { return root_; }

  // The numeric entries of the root (the processes) that fit 32 bits, in
  // ascending order. Fails as Files::List does ("opendir \"<root>\": ...")
  // when the root could not be opened.
  Result<std::vector<std::uint32_t>> Pids();
  // The number of entries of the root whose name is a decimal number of
  // any size (the processes), with no names kept. Fails as Pids() does.
  Result<std::uint64_t> CountNumeric();

  // The whole content of "<root>/<relative>" in *out (replaced). Fails as
  // Files::Read does, naming the full path: "open \"<root>/1/stat\": No
  // such file or directory", or "read ...".
  [[nodiscard]] Error ReadFile(std::string_view relative, std::string* out) const;
  // The same for "<root>/<pid>/<leaf>". REQUIRES: leaf.size() <= 32.
  [[nodiscard]] Error ReadPidFile(std::uint32_t pid, std::string_view leaf, std::string* out) const;

  // The full path of a path relative to the root, for error texts.
  std::string PathOf(std::string_view relative) const;

 private:
  // Calls f(name) for every entry of the root; an error when it could not
  // be opened.
  template <typename F>
  Error ForEachName(F&& f);

  std::string root_;
  int fd_ = -1;
  int open_errno_ = 0;
};

// ProcessStats
//
// The /proc/<pid>/stat text of every process, read at each reading of the
// window. On a real proc root, Read() keeps each stat file it opened (up to
// kMaxKept, and half the descriptor limit) and the next Read() reads the
// kept file again from offset 0 instead of opening the path: the kernel
// writes the record afresh for every read from offset 0, and the open (the
// pid lookup) is most of a read's cost. A kept file whose process has ended
// fails to read (ESRCH); its pid is then opened by path, so a pid reused
// within the window reads its new process, exactly as a fresh open would.
// Processes are those listed at each Read(): a kept file of a pid no longer
// listed is closed unread. Not thread-safe.
class ProcessStats {
 public:
  static constexpr std::size_t kMaxKept = 1024;

  // `proc_root`: Files::Rooted("/proc").
  explicit ProcessStats(std::string proc_root);
  ~ProcessStats();  // closes the kept files
  ProcessStats(const ProcessStats&) = delete;
  ProcessStats& operator=(const ProcessStats&) = delete;

  // The stat text of every process listed now, by pid. A process that ends
  // or denies access before its read is left out; an unreadable root gives
  // none.
  std::map<std::uint32_t, std::string> Read();

  // The files kept open for the next Read() (for tests and the benchmark).
  std::size_t kept() const { return kept_.size(); }

 private:
  FileDir dir_;
  bool keep_ = false;     // a real proc root
  std::size_t max_kept_ = 0;
  std::vector<std::pair<std::uint32_t, int>> kept_;  // by pid, ascending
};

}  // namespace perfplugin::platform::procfs
