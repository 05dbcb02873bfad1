// The classes of the Linux backend and what they compute from.
//
// Adding a class:
//   1. Write a function `Result<std::vector<Row>> MyRows(Context& ctx)` that
//      reads what it needs through ctx.files() (never the real paths
//      directly: tests root the files at captured /proc and /sys fixtures
//      and count what is opened; small files read per process or per CPU go
//      through ctx.files().OpenDir(dir), file_dir.h) and returns one Row per
//      instance. Set every property with Row::Set; a property left unset
//      answers 0 (or "" for text). A figure with no Linux source is 0, never
//      missing; a source that cannot be read fails the query with its error
//      (naming the file and the reason), never a zero, an empty text or a
//      left-out row. Only a file that does not exist (Absent(ErrnoOf(err)),
//      file_dir.h) may be an absent figure, where the kernel leaves the
//      file out (cpufreq on a virtual machine, a disk without partitions).
//   2. Describe it with a ClassDef: the WMI class name, every property with
//      its WMI type (the key "Name" among them, always as text), and the
//      function. Put it in the list of its topic file (memory_classes.cpp,
//      processor_classes.cpp, storage_classes.cpp, network_classes.cpp,
//      process_classes.cpp); the registry picks the lists up from there.
//   The frame does the rest: it parses the WQL, checks the class and the
//   selected properties, applies `where Prop = N`, and answers Get with the
//   WMI types (uint32 as VT_I4, uint64 as decimal VT_BSTR, text as VT_BSTR),
//   the selected properties and "Name" only, every other property VT_NULL.
//   A class queried with a condition lists the condition's property and sets
//   it on every row (Win32_LogicalDisk: MediaType, 12 for fixed disks, 11
//   for removable ones); rows whose value differs are left out.
//
// The sampling window (rates and percentages):
//   Call ctx.Window() to get the run's one pair of readings of the
//   system-wide rate sources (/proc/stat, /proc/vmstat, /proc/interrupts,
//   /proc/diskstats, /proc/net/dev), kept as their raw texts, each stamped
//   with its own read. The first call of a run takes the baseline, waits
//   until kSamplingWindowNs have passed on the monotonic clock and takes the
//   second reading; every later call, from any class, returns the same pair
//   at once. So a collection waits once, however many counter classes it
//   queries. Take a source's two texts and their interval with
//   Sample::Of(&Reading::net_dev) (it fails when the source could not be
//   read: return that error) and compute its rates over that interval (a
//   counter that went backwards counts 0). A class that reads the processes
//   calls ctx.Processes() instead and sets ClassDef::reads_processes; no
//   other class reads a per-process file. A class that is not a counter
//   must not call Window(): it would make its query wait.
//
// Run-wide facts (what does not change within a run):
//   Several classes of one answer may need the same fact that takes many
//   reads to gather, such as the storage layout (every disk class). Get it
//   with ctx.Cached<T>(make): the first call of the run makes it, every later
//   call, from any class, returns the same object. Only for what a run may
//   take as fixed; never for a figure of the moment.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <variant>
#include <vector>

#include "platform/procfs/file_dir.h"
#include "platform/procfs/process_classes.h"
#include "pluginlib/exception/error.h"
#include "pluginlib/logging/logging.h"

namespace perfplugin::platform::procfs {

// The length of the sampling window.
inline constexpr std::int64_t kSamplingWindowNs = 250'000'000;

// CimType
//
// The WMI type of a property, which decides its value type in a Variant.
enum class CimType { kUint32, kUint64, kString };

struct Property {
  std::string_view name;
  CimType type;
};

// Row
//
// One instance: property name -> value. Numbers are given whole, the frame
// truncates a uint32 property to its 32 bits.
class Row {
 public:
  using Value = std::variant<std::uint64_t, std::string>;

  Row& Set(std::string_view property, std::uint64_t value);
  Row& Set(std::string_view property, std::string value);
  Row& Set(std::string_view property, const char* value) { return Set(property, std::string(value)); }

  // The value set for `property` (matched without regard to letter case), or null.
  const Value* Find(std::string_view property) const;

 private:
  std::vector<std::pair<std::string, Value>> cells_;
};

// FileInfo
//
// What stat() tells about a path.
struct FileInfo {
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  std::uint64_t size = 0;
  bool is_dir = false;
};

// FsStat
//
// What statvfs() tells about a mounted filesystem.
struct FsStat {
  std::uint64_t blocks = 0;  // f_blocks
  std::uint64_t bavail = 0;  // f_bavail
  std::uint64_t bfree = 0;   // f_bfree
  std::uint64_t frsize = 0;  // f_frsize
};

// Files
//
// File access rooted at a directory: every path is absolute as on the live
// system ("/proc/meminfo") and is read below the root ("" or "/" for the
// real root). Tests root it at a fixture tree, or derive from it to answer
// StatFs or to fail a path. Errors are PathError()s (file_dir.h): they name
// the call and the path below the root, and ErrnoOf() tells their errno, so
// that a caller can take a file that does not exist (ENOENT) as an absent
// figure and fail on anything else.
class Files {
 public:
  explicit Files(std::string root = "");
  virtual ~Files() = default;

  // The whole content of a file (procfs files included, whose size is 0).
  [[nodiscard]] virtual Result<std::string> Read(std::string_view path) const;
  // The names in a directory, without "." and "..", in byte order, listed
  // through OpenDir(path) (FileDir::Names): fails "opendir" when it cannot be
  // opened and "getdents" when the listing ends in an error.
  [[nodiscard]] virtual Result<std::vector<std::string>> List(std::string_view path) const;
  // The target of a symbolic link.
  [[nodiscard]] virtual Result<std::string> ReadLink(std::string_view path) const;
  // stat() of a path, following links.
  [[nodiscard]] virtual Result<FileInfo> Stat(std::string_view path) const;
  // statvfs() of a mounted filesystem.
  [[nodiscard]] virtual Result<FsStat> StatFs(std::string_view path) const;
  // The directory `path`, for reading many small files below it (file_dir.h).
  [[nodiscard]] virtual std::unique_ptr<FileDir> OpenDir(std::string_view path) const;

  // The path below the root.
  std::string Rooted(std::string_view path) const;
  const std::string& root() const { return root_; }

 private:
  std::string root_;
};

// Ticker
//
// The monotonic clock of the window and its wait. Tests replace it so they
// never sleep.
class Ticker {
 public:
  virtual ~Ticker() = default;
  // CLOCK_MONOTONIC in nanoseconds.
  virtual std::int64_t NowNs() = 0;
  virtual void SleepNs(std::int64_t ns) = 0;
};

// The real monotonic clock and sleep.
Ticker& SystemTicker();

// Stamped
//
// One read of one system-wide source: its text, or why it could not be
// read, and the moment the read ended (CLOCK_MONOTONIC).
struct Stamped {
  std::string text;
  Error err;
  std::int64_t ns = 0;
};

// Reading
//
// One reading of the system-wide rate sources, read back to back.
struct Reading {
  Stamped stat;        // /proc/stat
  Stamped vmstat;      // /proc/vmstat
  Stamped interrupts;  // /proc/interrupts
  Stamped diskstats;   // /proc/diskstats
  Stamped net_dev;     // /proc/net/dev
};

// Pair
//
// The two readings of one source and the interval between their reads.
struct Pair {
  std::string_view before;
  std::string_view after;
  std::int64_t elapsed_ns = 1;  // > 0
};

// Sample
//
// The run's pair of system-wide readings.
struct Sample {
  Reading before;
  Reading after;
  // Both readings of `source` (such as &Reading::net_dev), or the error of
  // the reading that failed (a source that cannot be read is a failure,
  // never an empty text).
  Result<Pair> Of(Stamped Reading::*source) const;
};

// ProcessSample
//
// The run's two passes over the processes: every process's CPU time at the
// first, and its stat figures at the second, each stamped with the moment
// its own file was read. A process that ended or denies access at a pass
// is not in it.
struct ProcessSample {
  std::vector<process::CpuBaseline> before;   // by pid
  std::vector<process::ProcessSample> after;  // by pid; statm and handles not read yet
  std::int64_t before_start_ns = 0;           // when the first pass began
};

// Reads the system-wide sources once, back to back, each stamped.
Reading TakeReading(const Files& files, Ticker& ticker);

// Window
//
// The run-wide sampling window. The first reading reads the system-wide
// sources back to back and stamps each; the window is counted from its
// start, and the second reading is taken once it has passed. When the run
// will ask for processes (ExpectProcesses before the first reading, or a
// first reading asked by Processes()), every process's stat file is read
// right after each system-wide reading: the second pass starts no earlier
// than one window after the first began, and a process's CPU time is
// divided by the interval between its own two reads, so reading many
// processes never stretches or skews a system-wide rate. Processes asked
// for after a window taken without them get a window of their own then.
// Only the /proc directory is held open across the window, and one file at
// a time besides it.
class Window {
 public:
  Window(const Files& files, Ticker& ticker) : files_(files), ticker_(ticker) {}

  // The run will ask for processes: the first reading includes them.
  void ExpectProcesses();
  // The system-wide pair; the first call takes both readings, waiting out
  // the window.
  const Sample& Get();
  // The process passes, or the error that stopped one (the listing of
  // /proc, or a stat file that failed for another reason than its process
  // having ended or denying access).
  Result<const ProcessSample*> Processes();
  // Whether the window has been taken in this run.
  bool Taken() const;
  // Forgets both, so the next call samples again (benchmarks, tests).
  void Reset();

 private:
  // Takes the system-wide pair, the process passes, or both.
  void TakeLocked(bool system, bool processes);
  void WaitUntil(std::int64_t deadline_ns);

  const Files& files_;
  Ticker& ticker_;
  mutable std::mutex mu_;
  bool expect_processes_ = false;           // guarded by mu_
  std::unique_ptr<Sample> sample_;          // guarded by mu_
  std::unique_ptr<ProcessSample> processes_;  // guarded by mu_
  Error process_err_;                       // guarded by mu_
};

// RunCache
//
// The run-wide facts, one object per type (see the top of this file).
// Thread-safe. An object once made stays at its address until Reset().
class RunCache {
 public:
  // The run's T: make() (returning a T) on the first call, the same object
  // after. Two first calls at once may both make one; the first stored wins.
  template <typename T, typename Make>
  const T& Get(Make&& make) {
    const std::type_index key(typeid(T));
    {
      std::lock_guard<std::mutex> l(mu_);
      auto it = values_.find(key);
      if (it != values_.end()) return *static_cast<const T*>(it->second.get());
    }
    auto made = std::make_shared<const T>(make());
    std::lock_guard<std::mutex> l(mu_);
    auto it = values_.emplace(key, std::move(made)).first;
    return *static_cast<const T*>(it->second.get());
  }
  // The run's T if it has been made, else null.
  template <typename T>
  const T* Find() const {
    std::lock_guard<std::mutex> l(mu_);
    auto it = values_.find(std::type_index(typeid(T)));
    return it == values_.end() ? nullptr : static_cast<const T*>(it->second.get());
  }
  // Forgets every fact, so the next Get() makes it again (benchmarks,
  // tests). REQUIRES: no reference from Get() is in use.
  void Reset() {
    std::lock_guard<std::mutex> l(mu_);
    values_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::map<std::type_index, std::shared_ptr<const void>> values_;  // guarded by mu_
};

// Context
//
// What a class's rows are computed from.
class Context {
 public:
  Context(const Files& files, Window& window, RunCache& cache, logging::LoggerFactory& log)
      : files_(files), window_(window), cache_(cache), log_(log) {}
  const Files& files() const { return files_; }
  // The program's logger, with the settings current now. A class logs only
  // what leaves something out of its rows, once per run: from what it
  // makes once per run (Cached).
  std::shared_ptr<logging::Logger> logger() const { return log_.Get(); }
  // The run's sampling window (see the top of this file).
  const Sample& Window() { return window_.Get(); }
  // The run's process passes, within the same window.
  Result<const ProcessSample*> Processes() { return window_.Processes(); }
  // The run's T, made once by make() (see the top of this file).
  template <typename T, typename Make>
  const T& Cached(Make&& make) {
    return cache_.Get<T>(std::forward<Make>(make));
  }

 private:
  const Files& files_;
  procfs::Window& window_;
  RunCache& cache_;
  logging::LoggerFactory& log_;
};

// ClassDef
//
// One WMI class of the backend. `properties` includes "Name" as kString.
struct ClassDef {
  std::string_view name;
  std::vector<Property> properties;
  std::function<Result<std::vector<Row>>(Context&)> rows;
  // Whether `rows` reads the processes (ctx.Processes()): a run told that
  // it will query this class takes the processes' first pass together with
  // its first reading.
  bool reads_processes = false;
};

using ClassList = std::vector<ClassDef>;

// The classes of each topic, one file each.
ClassList MemoryClasses();     // memory_classes.cpp
ClassList ProcessorClasses();  // processor_classes.cpp
ClassList StorageClasses();    // storage_classes.cpp
ClassList NetworkClasses();    // network_classes.cpp
ClassList ProcessClasses();    // process_classes.cpp

// Registry
//
// Every class of the backend, looked up by name without regard to letter case.
class Registry {
 public:
  explicit Registry(ClassList classes) : classes_(std::move(classes)) {}
  // The classes of every topic list.
  static Registry Default();

  const ClassDef* Find(std::string_view name) const;
  const ClassList& classes() const { return classes_; }

 private:
  ClassList classes_;
};

// Helpers shared by class authors.

// The number after "Key:" in a /proc/meminfo-style text ("MemTotal:   123 kB"
// gives 123), or nullopt when the key is absent or its value is no number.
std::optional<std::uint64_t> KeyedNumber(std::string_view text, std::string_view key);

}  // namespace perfplugin::platform::procfs
