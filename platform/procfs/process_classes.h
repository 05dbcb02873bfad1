// The process class of the Linux backend, and the pieces it is built from.
//
// Win32_PerfFormattedData_PerfProc_Process: the rows "Idle" and "_Total"
// (IDProcess 0), then one row per process in pid order. The processes and
// their /proc/<pid>/stat texts are those of the window's second reading
// (the window reads them anyway for the CPU times), so per process the class
// itself makes only: open, one read and close of `statm`, and one fstatat of
// the `fd` directory where the kernel reports its number of entries as its
// size (else open, getdents64 until the end, close). All paths are relative
// to one directory descriptor of /proc. A process that has gone by then or
// denies access (its statm cannot be read: ProcessGone) is skipped; a
// descriptor count that cannot be read for those reasons is 0; any other
// failure fails the query, naming the file and the reason.
//
// The parse functions are pure and thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/procfs/file_dir.h"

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

// One process as the window's second pass and the class read it.
struct ProcessSample {
  ProcStat stat;
  std::int64_t ns = 0;  // when its stat file was read (CLOCK_MONOTONIC)
  ProcStatm statm;      // zero when statm could not be read
  std::uint32_t handles = 0;  // open descriptors; 0 when unreadable
};

// The CPU time of one process at the window's first pass.
struct CpuBaseline {
  std::int32_t pid = 0;
  std::uint64_t starttime = 0;
  std::uint64_t ticks = 0;  // utime + stime
  std::int64_t ns = 0;      // when its stat file was read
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
  std::uint64_t ticks_per_sec = 100;  // sysconf(_SC_CLK_TCK)
  std::uint64_t page_size = 4096;
  std::uint64_t idle_ticks = 0;       // machine idle + iowait between the two /proc/stat reads
  std::int64_t idle_elapsed_ns = 0;   // the interval between those reads
  // The interval a process that started within the window is measured
  // over: from the first pass to its read in the second.
  std::int64_t pass_start_ns = 0;     // when the first pass began
};

// CpuPercent()
//
// `ticks` over `elapsed_ns` as a percentage of one CPU, truncated; 0 when
// no time passed; the largest value when it does not fit 64 bits.
std::uint64_t CpuPercent(std::uint64_t ticks, std::int64_t elapsed_ns, std::uint64_t ticks_per_sec);

// BuildProcessRows()
//
// "Idle", "_Total", then one row per sample in the given (pid) order. CPU is
// the time between the process's two reads, over the interval between
// them, as a percentage of one CPU: a process missing from `baseline`
// (sorted by pid), or whose pid was reused, started within the window and
// counts from 0 since the first pass began. A name seen before gets "#1",
// "#2" ... in order.
std::vector<ProcessRow> BuildProcessRows(const std::vector<ProcessSample>& samples,
                                         const std::vector<CpuBaseline>& baseline,
                                         const RowInputs& in);

// CpuIdleTicks()
//
// idle + iowait of the "cpu" line of /proc/stat text; nullopt without one.
std::optional<std::uint64_t> CpuIdleTicks(std::string_view stat_text);

// HandlesFromSize()
//
// The descriptor count that the size of a process's fd directory gives on
// a proc filesystem (Linux 6.2 and later report the count as the size), or
// nullopt when the directory must be listed: a size of 0 (an older kernel,
// or no descriptor at all) or a tree that is not a proc filesystem.
std::optional<std::uint32_t> HandlesFromSize(std::uint64_t size, bool is_proc);

// ProcReader
//
// Reads the per-process figures that the window's passes do not hold,
// below the /proc directory of a FileDir. Not thread-safe.
class ProcReader {
 public:
  // `proc` must outlive the reader.
  explicit ProcReader(const FileDir& proc) : proc_(proc) {}

  // "<pid>/statm": open, one read, close.
  Failure ReadStatm(std::uint32_t pid, ProcStatm* out);

  // The open descriptors of `pid`: one stat of "<pid>/fd" where its size is
  // the count (HandlesFromSize), else the directory's entries.
  Failure CountHandles(std::uint32_t pid, std::uint32_t* out);

  // The system calls made so far (for the benchmark).
  std::uint64_t calls() const { return calls_; }

 private:
  const FileDir& proc_;
  std::uint64_t calls_ = 0;
};

}  // namespace perfplugin::platform::procfs::process
