// The process class of the Linux backend, and the pieces it is built from.
//
// Win32_PerfFormattedData_PerfProc_Process: the rows "Idle" and "_Total"
// (IDProcess 0), then one row per process in pid order. The processes and
// their /proc/<pid>/stat texts are those of the window's second reading
// (the window reads them anyway for the CPU times), so per process the class
// itself makes only: open, one read and close of `statm`, and one fstatat of
// the `fd` directory on kernels that report its number of entries as its
// size (else open, getdents64 until the end, close). All paths are relative
// to one directory descriptor of /proc. A process that has gone by then
// (its statm cannot be read) is skipped; a descriptor count that cannot be
// read is 0; nothing here fails the query.
//
// The parse functions are pure and thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace perfplugin::platform::procfs::process {

// The fields of /proc/<pid>/stat the class uses.
struct ProcStat {
  std::int32_t pid = 0;
  std::string comm;                 // the command name between the parentheses
  std::uint64_t utime = 0;          // clock ticks
  std::uint64_t stime = 0;          // clock ticks
  std::uint64_t num_threads = 0;
  std::uint64_t starttime = 0;      // clock ticks after boot
  std::uint64_t vsize = 0;          // bytes
  std::uint64_t rss = 0;            // pages
};

// ParseStat()
//
// One stat text. The command name is everything between the first "(" and
// the last ")", blanks and parentheses included. nullopt when the text is
// cut before the rss field or a used field is not a number.
std::optional<ProcStat> ParseStat(std::string_view text);

// The fields of /proc/<pid>/statm the class uses, in pages.
struct ProcStatm {
  std::uint64_t size = 0;
  std::uint64_t resident = 0;
  std::uint64_t shared = 0;
};

// ParseStatm()
//
// nullopt when the text has fewer than three numbers.
std::optional<ProcStatm> ParseStatm(std::string_view text);

// One process as read.
struct ProcessSample {
  ProcStat stat;
  ProcStatm statm;      // zero when statm could not be read
  std::uint32_t handles = 0;  // open descriptors; 0 when unreadable
};

// The CPU time of one process at the window's first reading.
struct CpuBaseline {
  std::int32_t pid = 0;
  std::uint64_t starttime = 0;
  std::uint64_t ticks = 0;  // utime + stime
};

// One row of the class, as WMI types it.
struct ProcessRow {
  std::uint32_t IDProcess = 0;
  std::string Name;
  std::uint32_t HandleCount = 0;
  std::uint64_t PercentProcessorTime = 0;
  std::uint64_t PrivateBytes = 0;
  std::uint32_t ThreadCount = 0;
  std::uint64_t VirtualBytes = 0;
  std::uint64_t WorkingSet = 0;
  std::uint64_t WorkingSetPrivate = 0;
};

// What the rows are computed with.
struct RowInputs {
  std::int64_t elapsed_ns = 0;       // the window's length
  std::uint64_t ticks_per_sec = 100;  // sysconf(_SC_CLK_TCK)
  std::uint64_t page_size = 4096;
  std::uint64_t idle_ticks = 0;      // machine idle + iowait over the window
};

// BuildProcessRows()
//
// "Idle", "_Total", then one row per sample in the given (pid) order. CPU is
// the time over the window as a percentage of one CPU: a process missing
// from `baseline` (sorted by pid), or whose pid was reused, started within
// the window and counts from 0. A name seen before gets "#1", "#2" ... in
// order.
std::vector<ProcessRow> BuildProcessRows(const std::vector<ProcessSample>& samples,
                                         const std::vector<CpuBaseline>& baseline,
                                         const RowInputs& in);

// CpuIdleTicks()
//
// idle + iowait of the "cpu" line of /proc/stat text; nullopt without one.
std::optional<std::uint64_t> CpuIdleTicks(std::string_view stat_text);

// ProcReader
//
// Reads the per-process figures that the window's readings do not hold,
// below one directory descriptor of a proc root (the real /proc, or a
// fixture directory of "<pid>/statm" files). Not thread-safe.
class ProcReader {
 public:
  // Opens `root` (O_DIRECTORY); with an unopenable root every read fails.
  explicit ProcReader(const std::string& root);
  ~ProcReader();
  ProcReader(const ProcReader&) = delete;
  ProcReader& operator=(const ProcReader&) = delete;

  // "<pid>/statm": open, one read, close. nullopt when it cannot be read
  // (the process has gone).
  std::optional<ProcStatm> ReadStatm(std::int32_t pid);

  // The open descriptors of `pid`: one fstatat of "<pid>/fd" where the
  // kernel reports the count as its size, else the directory's entries.
  // 0 when unreadable.
  std::uint32_t CountHandles(std::int32_t pid);

  // The system calls made so far (for the benchmark).
  std::uint64_t calls() const { return calls_; }

 private:
  int dirfd_ = -1;
  bool fd_size_is_count_ = false;
  std::uint64_t calls_ = 0;
};

}  // namespace perfplugin::platform::procfs::process
