#include "platform/procfs/file_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "pluginlib/textutil/decimal.h"
#include "pluginlib/textutil/quote.h"

namespace perfplugin::platform::procfs {
namespace {

constexpr long kProcSuperMagic = 0x9fa0;

Error PathError(std::string_view op, const std::string& path, int err) {
  return NewError(std::string(op) + " " + textutil::Quote(path) + ": " + std::strerror(err));
}

// The whole file from offset 0 into *out: one pread, more only while the
// buffer fills. errno of the failing call, or 0.
int PreadWhole(int fd, std::string* out) {
  char buf[4096];
  off_t off = 0;
  out->clear();
  for (;;) {
    ssize_t n = ::pread(fd, buf, sizeof buf, off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    out->append(buf, static_cast<std::size_t>(n));
    if (static_cast<std::size_t>(n) < sizeof buf) return 0;
    off += n;
  }
}

}  // namespace

std::size_t PidPath(std::uint32_t pid, std::string_view leaf, char (&out)[kPidPathSize]) {
  char digits[10];
  int nd = 0;
  do {
    digits[nd++] = static_cast<char>('0' + pid % 10);
    pid /= 10;
  } while (pid != 0);
  std::size_t len = 0;
  while (nd > 0) out[len++] = digits[--nd];
  out[len++] = '/';
  for (char c : leaf) out[len++] = c;
  out[len] = '\0';
  return len;
}

FileDir::FileDir(std::string root) : root_(std::move(root)) {
  fd_ = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) open_errno_ = errno;
}

FileDir::~FileDir() {
  if (fd_ >= 0) ::close(fd_);
}

std::string FileDir::PathOf(std::string_view relative) const {
  std::string p = root_;
  p += '/';
  p += relative;
  return p;
}

template <typename F>
Error FileDir::ForEachName(F&& f) {
  if (fd_ < 0) return PathError("opendir", root_, open_errno_);
  if (::lseek(fd_, 0, SEEK_SET) != 0) return PathError("opendir", root_, errno);
  alignas(8) char buf[16384];
  for (;;) {
    ssize_t n = ::getdents64(fd_, buf, sizeof buf);
    if (n <= 0) break;  // the end, or an error: what was listed stands
    for (ssize_t off = 0; off < n;) {
      const auto* d = reinterpret_cast<const struct dirent64*>(buf + off);
      off += d->d_reclen;
      f(std::string_view(d->d_name));
    }
  }
  return nullptr;
}

Result<std::vector<std::uint32_t>> FileDir::Pids() {
  std::vector<std::uint32_t> pids;
  Error err = ForEachName([&pids](std::string_view name) {
    Result<std::uint64_t> pid = textutil::ParseUint64(name);
    if (pid.ok() && *pid <= 0xFFFFFFFFu) pids.push_back(static_cast<std::uint32_t>(*pid));
  });
  if (err != nullptr) return err;
  std::sort(pids.begin(), pids.end());
  return pids;
}

Result<std::uint64_t> FileDir::CountNumeric() {
  std::uint64_t n = 0;
  Error err = ForEachName([&n](std::string_view name) {
    if (textutil::ParseUint64(name).ok()) ++n;
  });
  if (err != nullptr) return err;
  return n;
}

Error FileDir::ReadPidFile(std::uint32_t pid, std::string_view leaf, std::string* out) const {
  char rel[kPidPathSize];
  const std::size_t n = PidPath(pid, leaf, rel);
  return ReadFile(std::string_view(rel, n), out);
}

Error FileDir::ReadFile(std::string_view relative, std::string* out) const {
  // NUL-terminated for the call; short paths stay on the stack.
  char small[128];
  std::string big;
  const char* rel = small;
  if (relative.size() < sizeof small) {
    std::memcpy(small, relative.data(), relative.size());
    small[relative.size()] = '\0';
  } else {
    big.assign(relative);
    rel = big.c_str();
  }
  int fd = fd_ >= 0 ? ::openat(fd_, rel, O_RDONLY | O_CLOEXEC)
                    : ::open(PathOf(relative).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return PathError("open", PathOf(relative), errno);
  int err = PreadWhole(fd, out);
  ::close(fd);
  if (err != 0) return PathError("read", PathOf(relative), err);
  return nullptr;
}

ProcessStats::ProcessStats(std::string proc_root) : dir_(std::move(proc_root)) {
  struct statfs fs;
  keep_ = dir_.ok() && ::fstatfs(dir_.fd(), &fs) == 0 && fs.f_type == kProcSuperMagic;
  if (keep_) {
    // Leave most descriptors to the rest of the program.
    struct rlimit lim;
    std::size_t half = ::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY
                           ? static_cast<std::size_t>(lim.rlim_cur / 2)
                           : kMaxKept;
    max_kept_ = std::min(kMaxKept, half);
  }
}

ProcessStats::~ProcessStats() {
  for (const auto& [pid, fd] : kept_) ::close(fd);
}

std::map<std::uint32_t, std::string> ProcessStats::Read() {
  std::map<std::uint32_t, std::string> out;
  std::vector<std::pair<std::uint32_t, int>> next;
  Result<std::vector<std::uint32_t>> pids = dir_.Pids();
  std::size_t k = 0;  // the next kept file
  if (pids.ok()) {
    if (keep_) next.reserve(std::min(pids->size(), max_kept_));
    for (std::uint32_t pid : *pids) {
      for (; k < kept_.size() && kept_[k].first < pid; ++k) ::close(kept_[k].second);
      std::string text;
      int fd = -1;
      if (k < kept_.size() && kept_[k].first == pid) {
        fd = kept_[k++].second;
        // Ended (ESRCH) or nothing to read: open the pid afresh.
        if (PreadWhole(fd, &text) != 0 || text.empty()) {
          ::close(fd);
          fd = -1;
        }
      }
      if (fd < 0) {
        char rel[kPidPathSize];
        PidPath(pid, "stat", rel);
        fd = ::openat(dir_.fd(), rel, O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;  // ended, or access denied
        if (PreadWhole(fd, &text) != 0) {
          ::close(fd);
          continue;
        }
      }
      out.emplace_hint(out.end(), pid, std::move(text));
      if (next.size() < max_kept_) {
        next.emplace_back(pid, fd);
      } else {
        ::close(fd);
      }
    }
  }
  for (; k < kept_.size(); ++k) ::close(kept_[k].second);
  kept_ = std::move(next);
  return out;
}

}  // namespace perfplugin::platform::procfs
