// Small files read many times per run, read the cheap way.
//
// A run reads small files of every process (stat at both readings of the
// window, then status and the fd directory once) and of every CPU (its
// package and frequency). Opening "/proc/<pid>/stat" from the root walks the
// whole path each time, and a read loop to the end costs one more call per
// file. So these files are opened relative to one directory descriptor (of
// /proc, of /sys/devices/system/cpu) and read with one read into a stack
// buffer: each is a single record far below 4 KB, which the kernel hands
// over whole to one read with room for it; a second read is made only when
// the buffer fills. Every file is closed as soon as it is read: the backend
// holds the directory's descriptor and at most one file at a time, whatever
// the descriptor limit. No stdio. (Files with many records, such as
// /proc/vmstat, come a page per read and are read through Files::Read.)
//
// A FileDir is made by Files::OpenDir (wmi_class.h) for a path below the
// Files root, so tests root it at a fixture tree and may count what is read.
//
// Failed calls give their errno, so that callers can tell a process that
// ended (ProcessGone) from a failure of the reading itself; ErrorOf() makes
// the error text that names the file and the reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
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

// PathError()
//
// The error of a failed call on a file, in the one form of the backend:
// "<op> \"<path>\": <reason>" (`open "/proc/1/stat": Too many open files`).
// It keeps `err`, which ErrnoOf() gives back.
Error PathError(std::string_view op, std::string_view path, int err);

// ErrnoOf()
//
// The errno of an error made by PathError(); 0 for any other error and for
// no error.
int ErrnoOf(const Error& err);

// CallOf()
//
// The call an error made by PathError() names ("opendir", "getdents",
// "open" ...); "" for any other error and for no error. It tells a
// directory that was never there from one whose listing failed midway.
std::string_view CallOf(const Error& err);

// Failure
//
// What a failed call on a file below a FileDir gives: the call ("open",
// "read", "stat", "getdents") and its errno; err 0 is no failure.
struct Failure {
  const char* op = "";
  int err = 0;
  explicit operator bool() const { return err != 0; }
};

// ProcessGone()
//
// Whether a failed read of one process's file means the process is no
// longer there to read (ENOENT, ESRCH) or denies access (EACCES). Any other
// errno (EMFILE, ENFILE, ENOMEM, EIO ...) is a failure of the reading.
bool ProcessGone(int err);

// Absent()
//
// Whether a failed read of a file of the system (not of a process) found
// no file (ENOENT): a figure that is absent (cpufreq on a virtual machine,
// a disk without partitions) or an entry that went away while the run read
// it. Any other errno fails the query, naming the file and the reason.
bool Absent(int err);

// FileDir
//
// One open directory descriptor and the small files below it. Pids() and
// CountNumeric() move the descriptor's offset and must not run concurrently
// with themselves; every other call is thread-safe.
class FileDir {
 public:
  // Opens `root` (O_DIRECTORY). With a root that cannot be opened every
  // call fails with the errno of that open ("opendir" errors) or, for a
  // file below it, reads by full path and fails as that path does.
  explicit FileDir(std::string root);
  virtual ~FileDir();
  FileDir(const FileDir&) = delete;
  FileDir& operator=(const FileDir&) = delete;

  bool ok() const { return fd_ >= 0; }
  const std::string& root() const { return root_; }
  // Whether the root is a proc filesystem (not a fixture tree).
  bool is_proc() const { return is_proc_; }

  // The numeric entries of the root (the processes) that fit 32 bits, in
  // ascending order. Fails "opendir \"<root>\": <reason>" when the root
  // could not be opened, "getdents \"<root>\": <reason>" when a listing call
  // fails.
  virtual Result<std::vector<std::uint32_t>> Pids();
  // The number of entries of the root whose name is a decimal number of
  // any size (the processes), with no names kept. Fails as Pids() does.
  virtual Result<std::uint64_t> CountNumeric();
  // The names of the root's entries but "." and "..", in byte order. Fails
  // as Pids() does: a listing that ends in an error is no shorter list.
  virtual Result<std::vector<std::string>> Names();

  // The whole content of "<root>/<relative>" in *out (replaced).
  virtual Failure Read(std::string_view relative, std::string* out) const;
  // The size that stat() reports for "<root>/<relative>".
  virtual Failure Size(std::string_view relative, std::uint64_t* size) const;
  // The number of entries of directory "<root>/<relative>" but "." and "..".
  virtual Failure CountEntries(std::string_view relative, std::uint64_t* n) const;

  // Read() as an error naming the full path: "open \"<root>/1/stat\": No
  // such file or directory", or "read ...".
  [[nodiscard]] Error ReadFile(std::string_view relative, std::string* out) const;
  // The same for "<root>/<pid>/<leaf>". REQUIRES: leaf.size() <= 32.
  [[nodiscard]] Error ReadPidFile(std::uint32_t pid, std::string_view leaf, std::string* out) const;

  // The full path of a path relative to the root, for error texts.
  std::string PathOf(std::string_view relative) const;
  // "<op> \"<full path>\": <reason>".
  Error ErrorOf(std::string_view relative, Failure f) const;

 protected:
  // The next entries of the directory `fd` ("<root>/<relative>", the root
  // itself for ""), as getdents64() gives them: their size in bytes, 0 at
  // the end, or -1 with errno set. Tests fail it to end a listing early.
  virtual long NextEntries(std::string_view relative, int fd, char* buf, std::size_t size) const;

 private:
  // Calls f(name) for every entry listed from `fd`'s offset on; the errno
  // of a failing listing call, or 0.
  template <typename F>
  int ForEachEntry(std::string_view relative, int fd, F&& f) const;
  // Calls f(name) for every entry of the root.
  template <typename F>
  Error ForEachName(F&& f);
  // The descriptor of "<root>/<relative>" opened with `flags`, or -errno.
  int OpenBelow(std::string_view relative, int flags) const;

  std::string root_;
  int fd_ = -1;
  int open_errno_ = 0;
  bool is_proc_ = false;
};

}  // namespace perfplugin::platform::procfs
