/*
 * Gives the Linux backend rooted file access, a monotonic clock, the run's sampling window, the
 * class registry and a "Key: value" number reader. Files puts its root in front of every absolute
 * path and turns each failing system call into a PathError naming the call and the rooted path.
 * Window holds the system-wide readings and the per-process stat passes behind one mutex. Get and
 * Processes take whatever part is still missing on their first call, and TakeLocked reads the
 * "before" state, waits out kSamplingWindowNs from each part's own start, then reads the "after"
 * state. Registry::Default joins every topic's class list.
 */
#include "platform/procfs/wmi_class.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/procfs/counters.h"
#include "platform/procfs/file_dir.h"
#include "pluginlib/textutil/decimal.h"
#include "pluginlib/textutil/textutil.h"

namespace perfplugin::platform::procfs {
namespace {

class RealTicker final : public Ticker {
 public:
  std::int64_t NowNs() override {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Seconds scaled to nanoseconds plus the fraction: 3 s and 500 ns give 3'000'000'500.
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
  }
  void SleepNs(std::int64_t ns) override {
    if (ns <= 0) return;
    timespec ts{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    // nanosleep writes the time still left back into ts, so a wait cut short by a signal resumes
    // for the rest instead of starting over. Any other error ends the wait early, and WaitUntil
    // then checks the clock again.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
  }
};

}  // namespace

Row& Row::Set(std::string_view property, std::uint64_t value) {
  // Cells are appended, never replaced, so a property set twice keeps both cells. Find searches
  // from the back, so the later value answers.
  cells_.emplace_back(std::string(property), value);
  return *this;
}

Row& Row::Set(std::string_view property, std::string value) {
  cells_.emplace_back(std::string(property), std::move(value));
  return *this;
}

const Row::Value* Row::Find(std::string_view property) const {
  // The last setting wins.
  for (auto it = cells_.rbegin(); it != cells_.rend(); ++it) {
    // The match ignores ASCII letter case, so "name" finds a cell set as "Name".
    if (textutil::EqualFoldAscii(it->first, property)) return &it->second;
  }
  return nullptr;
}

// Trailing slashes are dropped so that Rooted never doubles them. A root of "/tmp/fx/" with
// "/proc/stat" gives "/tmp/fx/proc/stat", and a root of "/" becomes "", which reads the live
// paths.
Files::Files(std::string root) : root_(std::move(root)) {
  while (!root_.empty() && root_.back() == '/') root_.pop_back();
}

std::string Files::Rooted(std::string_view path) const {
  std::string p = root_;
  // A path with no leading slash gets one: root "" and "proc/stat" give "/proc/stat".
  if (path.empty() || path.front() != '/') p += '/';
  p += path;
  return p;
}

Result<std::string> Files::Read(std::string_view path) const {
  const std::string p = Rooted(path);
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return PathError("open", p, errno);
  std::string out;
  // The loop reads until end of file rather than by the file's size, since procfs files report
  // size 0.
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // errno is saved before close, which may overwrite it.
      int e = errno;
      ::close(fd);
      return PathError("read", p, e);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

Result<std::vector<std::string>> Files::List(std::string_view path) const {
  return OpenDir(path)->Names();
}

Result<std::string> Files::ReadLink(std::string_view path) const {
  const std::string p = Rooted(path);
  std::string buf(256, '\0');
  for (;;) {
    // readlink neither terminates nor reports truncation. A result that fills the buffer may be
    // cut short, so the buffer doubles (256, 512, ...) until the target fits with at least one
    // byte to spare.
    ssize_t n = ::readlink(p.c_str(), buf.data(), buf.size());
    if (n < 0) return PathError("readlink", p, errno);
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

Result<FileInfo> Files::Stat(std::string_view path) const {
  const std::string p = Rooted(path);
  struct stat st {};
  // stat follows symbolic links, so the FileInfo describes the link's target.
  if (::stat(p.c_str(), &st) != 0) return PathError("stat", p, errno);
  FileInfo info;
  info.uid = st.st_uid;
  info.gid = st.st_gid;
  info.size = static_cast<std::uint64_t>(st.st_size);
  info.is_dir = S_ISDIR(st.st_mode);
  return info;
}

Result<FsStat> Files::StatFs(std::string_view path) const {
  const std::string p = Rooted(path);
  struct statvfs st {};
  if (::statvfs(p.c_str(), &st) != 0) return PathError("statvfs", p, errno);
  FsStat fs;
  fs.blocks = st.f_blocks;
  fs.bavail = st.f_bavail;
  fs.bfree = st.f_bfree;
  fs.frsize = st.f_frsize;
  return fs;
}

std::unique_ptr<FileDir> Files::OpenDir(std::string_view path) const {
  return std::make_unique<FileDir>(Rooted(path));
}

Ticker& SystemTicker() {
  static RealTicker ticker;
  return ticker;
}

Reading TakeReading(const Files& files, Ticker& ticker) {
  Reading r;
  // Each source is stamped when its own read ends, even when the read fails, so each source's
  // interval is measured between its own two reads.
  auto read = [&](std::string_view path, Stamped* out) {
    Result<std::string> t = files.Read(path);
    out->ns = ticker.NowNs();
    if (t.ok()) {
      out->text = std::move(t).value();
    } else {
      out->err = t.error();
    }
  };
  read("/proc/stat", &r.stat);
  read("/proc/vmstat", &r.vmstat);
  read("/proc/interrupts", &r.interrupts);
  read("/proc/diskstats", &r.diskstats);
  read("/proc/net/dev", &r.net_dev);
  return r;
}

Result<Pair> Sample::Of(Stamped Reading::*source) const {
  const Stamped& b = before.*source;
  const Stamped& a = after.*source;
  // When both reads failed, the "before" error is the one returned.
  if (b.err != nullptr) return b.err;
  if (a.err != nullptr) return a.err;
  Pair p;
  p.before = b.text;
  p.after = a.text;
  // The interval is at least 1 ns, so a rate divided by it never divides by zero, for example with
  // a test ticker that returns the same time twice.
  p.elapsed_ns = a.ns > b.ns ? a.ns - b.ns : 1;
  return p;
}

namespace {

// One pass over the processes listed now: f(pid, stat, stamp) for each whose
// stat file reads, stamped as its read ends. A process that ended or denies
// access is passed over; any other failure ends the pass with its error.
template <typename F>
Error StatPass(FileDir& proc, Ticker& ticker, F&& f) {
  // Pids are listed once per pass, so a process started during the pass is not in it.
  Result<std::vector<std::uint32_t>> pids = proc.Pids();
  if (!pids.ok()) return pids.error();
  std::string text;
  char path[kPidPathSize];
  for (std::uint32_t pid : *pids) {
    const std::string_view rel(path, PidPath(pid, "stat", path));
    if (Failure fail = proc.Read(rel, &text)) {
      if (ProcessGone(fail.err)) continue;
      return proc.ErrorOf(rel, fail);
    }
    // The stamp is taken right after this process's read, before parsing, so its CPU time is
    // divided by the interval between its own reads.
    const std::int64_t ns = ticker.NowNs();
    // Empty when the process ended between the open and the read.
    std::optional<process::ProcStat> st = process::ParseStat(text);
    if (!st) continue;
    // The pid from the directory listing is written over the parsed one.
    st->pid = static_cast<std::int32_t>(pid);
    f(std::move(*st), ns);
  }
  return nullptr;
}

}  // namespace

void Window::ExpectProcesses() {
  std::lock_guard<std::mutex> l(mu_);
  expect_processes_ = true;
}

void Window::WaitUntil(std::int64_t deadline_ns) {
  // The clock is read again after every sleep, because a sleep may end early. A deadline already
  // past returns without sleeping.
  for (std::int64_t now = ticker_.NowNs(); now < deadline_ns; now = ticker_.NowNs()) {
    ticker_.SleepNs(deadline_ns - now);
  }
}

// Called with mu_ held. The system "before" reading comes first, then the first process pass. Next
// comes the system wait and "after" reading, then the process wait and second pass. A failed first
// pass skips the second but still stores the error.
void Window::TakeLocked(bool system, bool processes) {
  // Held across the window: this directory alone.
  std::unique_ptr<FileDir> proc = processes ? files_.OpenDir("/proc") : nullptr;
  auto s = std::make_unique<Sample>();
  auto p = std::make_unique<ProcessSample>();
  Error err;
  const std::int64_t start = ticker_.NowNs();
  if (system) s->before = TakeReading(files_, ticker_);
  if (processes) {
    p->before_start_ns = ticker_.NowNs();
    err = StatPass(*proc, ticker_, [&p](process::ProcStat st, std::int64_t ns) {
      p->before.push_back({st.pid, st.starttime, AddSat(st.utime, st.stime), ns});
    });
  }
  // The system-wide window counts from its own first read, however long
  // the processes took.
  if (system) {
    // The process pass runs inside the system window. When the pass outlasts kSamplingWindowNs,
    // this wait returns at once.
    WaitUntil(start + kSamplingWindowNs);
    s->after = TakeReading(files_, ticker_);
    sample_ = std::move(s);
  }
  if (processes) {
    if (err == nullptr) {
      // The second pass starts no earlier than one window after the first pass began.
      WaitUntil(p->before_start_ns + kSamplingWindowNs);
      err = StatPass(*proc, ticker_, [&p](process::ProcStat st, std::int64_t ns) {
        process::ProcessSample x;
        x.stat = std::move(st);
        x.ns = ns;
        p->after.push_back(std::move(x));
      });
    }
    // processes_ is set even when a pass failed, so later Processes() calls return the stored
    // error without sampling again.
    processes_ = std::move(p);
    process_err_ = err;
  }
}

const Sample& Window::Get() {
  std::lock_guard<std::mutex> l(mu_);
  // The process passes are taken here only when they were announced and have not yet been taken.
  if (sample_ == nullptr) TakeLocked(true, expect_processes_ && processes_ == nullptr);
  return *sample_;
}

Result<const ProcessSample*> Window::Processes() {
  std::lock_guard<std::mutex> l(mu_);
  // When no system reading exists yet, both are taken together. Otherwise the processes get a
  // window of their own.
  if (processes_ == nullptr) TakeLocked(sample_ == nullptr, true);
  if (process_err_ != nullptr) return process_err_;
  return static_cast<const ProcessSample*>(processes_.get());
}

bool Window::Taken() const {
  std::lock_guard<std::mutex> l(mu_);
  return sample_ != nullptr || processes_ != nullptr;
}

void Window::Reset() {
  std::lock_guard<std::mutex> l(mu_);
  sample_.reset();
  processes_.reset();
  // The stored error is cleared as well, so the next Processes() call samples again.
  process_err_ = nullptr;
}

Registry Registry::Default() {
  ClassList all;
  // Classes keep topic order. Find returns the first name match, so a name defined in two topics
  // resolves to the earlier topic.
  for (ClassList (*topic)() : {MemoryClasses, ProcessorClasses, StorageClasses, NetworkClasses,
                               ProcessClasses}) {
    for (ClassDef& c : topic()) all.push_back(std::move(c));
  }
  return Registry(std::move(all));
}

const ClassDef* Registry::Find(std::string_view name) const {
  for (const ClassDef& c : classes_) {
    if (textutil::EqualFoldAscii(c.name, name)) return &c;
  }
  return nullptr;
}

// With key "MemTotal", the line "MemTotal:   123 kB" matches because the key is followed directly
// by ':'. The rest is trimmed to "123 kB" and cut at the first space, giving 123. Keys match
// case-sensitively and whole, so key "Mem" skips that line. The first matching line decides, and a
// non-number there gives nullopt without searching further.
std::optional<std::uint64_t> KeyedNumber(std::string_view text, std::string_view key) {
  while (!text.empty()) {
    std::size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    // A last line with no newline is still examined.
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
    if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != ':') {
      continue;
    }
    std::string_view rest = textutil::TrimSpace(line.substr(key.size() + 1));
    std::size_t end = rest.find(' ');
    Result<std::uint64_t> n = textutil::ParseUint64(rest.substr(0, end));
    if (!n.ok()) return std::nullopt;
    return *n;
  }
  return std::nullopt;
}

}  // namespace perfplugin::platform::procfs
