#include "platform/procfs/wmi_class.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/procfs/file_dir.h"
#include "pluginlib/textutil/decimal.h"
#include "pluginlib/textutil/quote.h"
#include "pluginlib/textutil/textutil.h"

namespace perfplugin::platform::procfs {
namespace {

Error PathError(std::string_view op, const std::string& path, int err) {
  return NewError(std::string(op) + " " + textutil::Quote(path) + ": " + std::strerror(err));
}

class RealTicker final : public Ticker {
 public:
  std::int64_t NowNs() override {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
  }
  void SleepNs(std::int64_t ns) override {
    if (ns <= 0) return;
    timespec ts{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
  }
};

}  // namespace

Row& Row::Set(std::string_view property, std::uint64_t value) {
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
    if (textutil::EqualFoldAscii(it->first, property)) return &it->second;
  }
  return nullptr;
}

Files::Files(std::string root) : root_(std::move(root)) {
  while (!root_.empty() && root_.back() == '/') root_.pop_back();
}

std::string Files::Rooted(std::string_view path) const {
  std::string p = root_;
  if (path.empty() || path.front() != '/') p += '/';
  p += path;
  return p;
}

Result<std::string> Files::Read(std::string_view path) const {
  const std::string p = Rooted(path);
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return PathError("open", p, errno);
  std::string out;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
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
  const std::string p = Rooted(path);
  DIR* d = ::opendir(p.c_str());
  if (d == nullptr) return PathError("opendir", p, errno);
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    names.emplace_back(n);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

Result<std::string> Files::ReadLink(std::string_view path) const {
  const std::string p = Rooted(path);
  std::string buf(256, '\0');
  for (;;) {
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

Ticker& SystemTicker() {
  static RealTicker ticker;
  return ticker;
}

double Sample::Seconds() const {
  std::int64_t ns = after.monotonic_ns - before.monotonic_ns;
  if (ns <= 0) ns = 1;
  return static_cast<double>(ns) / 1e9;
}

Reading TakeReading(const Files& files, Ticker& ticker) {
  ProcessStats processes(files.Rooted("/proc"));
  return TakeReading(files, ticker, processes);
}

Reading TakeReading(const Files& files, Ticker& ticker, ProcessStats& processes) {
  Reading r;
  auto text = [&](std::string_view path) {
    Result<std::string> t = files.Read(path);
    return t.ok() ? std::move(t).value() : std::string();
  };
  r.stat = text("/proc/stat");
  r.vmstat = text("/proc/vmstat");
  r.interrupts = text("/proc/interrupts");
  r.diskstats = text("/proc/diskstats");
  r.net_dev = text("/proc/net/dev");
  // A process that ended or denies access is left out.
  r.process_stat = processes.Read();
  r.monotonic_ns = ticker.NowNs();
  return r;
}

const Sample& Window::Get() {
  std::lock_guard<std::mutex> l(mu_);
  if (sample_ == nullptr) {
    auto s = std::make_unique<Sample>();
    // The stat files of the processes stay open from the first reading to
    // the second, which reads them again without opening them.
    ProcessStats processes(files_.Rooted("/proc"));
    s->before = TakeReading(files_, ticker_, processes);
    const std::int64_t deadline = s->before.monotonic_ns + kSamplingWindowNs;
    for (std::int64_t now = ticker_.NowNs(); now < deadline; now = ticker_.NowNs()) {
      ticker_.SleepNs(deadline - now);
    }
    s->after = TakeReading(files_, ticker_, processes);
    sample_ = std::move(s);
  }
  return *sample_;
}

bool Window::Taken() const {
  std::lock_guard<std::mutex> l(mu_);
  return sample_ != nullptr;
}

void Window::Reset() {
  std::lock_guard<std::mutex> l(mu_);
  sample_.reset();
}

Registry Registry::Default() {
  ClassList all;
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

std::optional<std::uint64_t> KeyedNumber(std::string_view text, std::string_view key) {
  while (!text.empty()) {
    std::size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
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
