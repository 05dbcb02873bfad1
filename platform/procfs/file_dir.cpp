/*
 * Gives rooted file access that keeps the errno. A FileDir opens its root directory once, then
 * reads, sizes and lists entries relative to that descriptor with openat, fstatat and getdents64,
 * falling back to joined full paths when the root would not open. Low-level calls return a Failure
 * holding the call name and errno. ErrorOf and PathError turn a Failure into an Error whose text
 * quotes the path, and ErrnoOf and CallOf recover its op and errno later. Listing goes through the
 * virtual NextEntries, so a subclass can make getdents64 fail.
 */
#include "platform/procfs/file_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "pluginlib/textutil/decimal.h"
#include "pluginlib/textutil/quote.h"

namespace perfplugin::platform::procfs {
namespace {

// procfs's filesystem magic as fstatfs reports it in f_type.
constexpr long kProcSuperMagic = 0x9fa0;

// An error of PathError(): its text and the errno it was made of.
class PathErrorValue final : public ErrorValue {
 public:
  // Keeps op and errno alongside the formatted text, so callers can classify a failure without
  // parsing the message.
  PathErrorValue(std::string op, std::string text, int err)
      : op_(std::move(op)), text_(std::move(text)), err_(err) {}
  std::string Error() const override { return text_; }
  const std::string& op() const { return op_; }
  int err() const { return err_; }

 private:
  const std::string op_;
  const std::string text_;
  const int err_;
};

// The whole file from offset 0 into *out: one pread, more only while the
// buffer fills. errno of the failing call, or 0.
int PreadWhole(int fd, std::string* out) {
  char buf[4096];
  off_t off = 0;
  out->clear();
  for (;;) {
    // pread at an explicit offset leaves the descriptor's position unused. A read shorter than the
    // buffer, including 0 bytes, ends the file, so a 5000-byte file takes reads of 4096 and 904,
    // and a file of exactly 4096 bytes needs a second read that returns 0.
    ssize_t n = ::pread(fd, buf, sizeof buf, off);
    if (n < 0) {
      // An interrupted read retries at the same offset.
      if (errno == EINTR) continue;
      return errno;
    }
    out->append(buf, static_cast<std::size_t>(n));
    if (static_cast<std::size_t>(n) < sizeof buf) return 0;
    off += n;
  }
}

// A path NUL-terminated for a call; short paths stay on the stack.
class CPath {
 public:
  explicit CPath(std::string_view path) {
    // Paths up to 127 bytes are copied with their NUL into small_; longer ones go into big_, and
    // p_ points at whichever holds the text.
    if (path.size() < sizeof small_) {
      std::memcpy(small_, path.data(), path.size());
      small_[path.size()] = '\0';
      p_ = small_;
    } else {
      big_.assign(path);
      p_ = big_.c_str();
    }
  }
  const char* c_str() const { return p_; }

 private:
  char small_[128];
  std::string big_;
  const char* p_;
};

}  // namespace

// Writes "<pid>/<leaf>" with a NUL and returns its length without the NUL; for example, pid 42 and
// leaf "stat" give "42/stat" with length 7. The leaf must fit in kPidPathSize beside up to ten
// digits, the slash and the NUL.
std::size_t PidPath(std::uint32_t pid, std::string_view leaf, char (&out)[kPidPathSize]) {
  char digits[10];
  int nd = 0;
  // Digits come out least significant first and are reversed below; do-while makes pid 0 still
  // write "0".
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

Error PathError(std::string_view op, std::string_view path, int err) {
  // The text is the op, the quoted path and strerror's message, as in: open "<root>/proc/nothing":
  // No such file or directory.
  return std::make_shared<const PathErrorValue>(
      std::string(op), std::string(op) + " " + textutil::Quote(path) + ": " + std::strerror(err), err);
}

int ErrnoOf(const Error& err) {
  // Errors not made by PathError give 0 here and an empty view from CallOf.
  const auto* e = dynamic_cast<const PathErrorValue*>(err.get());
  return e != nullptr ? e->err() : 0;
}

std::string_view CallOf(const Error& err) {
  const auto* e = dynamic_cast<const PathErrorValue*>(err.get());
  return e != nullptr ? std::string_view(e->op()) : std::string_view();
}

// These three errnos are treated as the process having gone.
bool ProcessGone(int err) { return err == ENOENT || err == ESRCH || err == EACCES; }

bool Absent(int err) { return err == ENOENT; }

FileDir::FileDir(std::string root) : root_(std::move(root)) {
  // On failure the errno is kept for listing to report later, and reads and stats fall back to
  // full paths.
  fd_ = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) {
    open_errno_ = errno;
    return;
  }
  struct statfs fs;
  // is_proc_ holds only when fstatfs succeeds and reports procfs's type.
  is_proc_ = ::fstatfs(fd_, &fs) == 0 && fs.f_type == kProcSuperMagic;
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

Error FileDir::ErrorOf(std::string_view relative, Failure f) const {
  // An empty relative path names the root itself.
  return PathError(f.op, relative.empty() ? root_ : PathOf(relative), f.err);
}

// Returns the bytes filled, 0 at the end of the directory, or -1 with errno set.
long FileDir::NextEntries(std::string_view, int fd, char* buf, std::size_t size) const {
  return static_cast<long>(::getdents64(fd, buf, size));
}

template <typename F>
int FileDir::ForEachEntry(std::string_view relative, int fd, F&& f) const {
  // The buffer is aligned for the dirent64 records getdents64 writes. Each batch is walked by
  // d_reclen, and every name, including . and .., goes to f.
  alignas(8) char buf[16384];
  for (;;) {
    long n = NextEntries(relative, fd, buf, sizeof buf);
    if (n < 0) {
      // EINTR retries; any other errno ends the walk and is returned.
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    for (long off = 0; off < n;) {
      const auto* d = reinterpret_cast<const struct dirent64*>(buf + off);
      off += d->d_reclen;
      f(std::string_view(d->d_name));
    }
  }
}

template <typename F>
Error FileDir::ForEachName(F&& f) {
  // A root that failed to open reports its saved errno as an opendir failure.
  if (fd_ < 0) return PathError("opendir", root_, open_errno_);
  // The shared root descriptor is rewound, so each listing starts again from its first entry.
  if (::lseek(fd_, 0, SEEK_SET) != 0) return PathError("opendir", root_, errno);
  if (int err = ForEachEntry("", fd_, f)) return PathError("getdents", root_, err);
  return nullptr;
}

Result<std::vector<std::string>> FileDir::Names() {
  std::vector<std::string> names;
  Error err = ForEachName([&names](std::string_view name) {
    if (name != "." && name != "..") names.emplace_back(name);
  });
  if (err != nullptr) return err;
  std::sort(names.begin(), names.end());
  return names;
}

Result<std::vector<std::uint32_t>> FileDir::Pids() {
  std::vector<std::uint32_t> pids;
  Error err = ForEachName([&pids](std::string_view name) {
    Result<std::uint64_t> pid = textutil::ParseUint64(name);
    // Only decimal names that fit 32 bits count, so entries such as self drop out; the pids are
    // then sorted.
    if (pid.ok() && *pid <= 0xFFFFFFFFu) pids.push_back(static_cast<std::uint32_t>(*pid));
  });
  if (err != nullptr) return err;
  std::sort(pids.begin(), pids.end());
  return pids;
}

Result<std::uint64_t> FileDir::CountNumeric() {
  std::uint64_t n = 0;
  Error err = ForEachName([&n](std::string_view name) {
    // Counts every name that parses as an unsigned 64-bit number, with no 32-bit limit.
    if (textutil::ParseUint64(name).ok()) ++n;
  });
  if (err != nullptr) return err;
  return n;
}

int FileDir::OpenBelow(std::string_view relative, int flags) const {
  // Opens relative to the root descriptor when it is open, else by the joined path. The result is
  // a descriptor or the negated errno, told apart by sign.
  int fd = fd_ >= 0 ? ::openat(fd_, CPath(relative).c_str(), flags | O_CLOEXEC)
                    : ::open(PathOf(relative).c_str(), flags | O_CLOEXEC);
  return fd >= 0 ? fd : -errno;
}

Failure FileDir::Read(std::string_view relative, std::string* out) const {
  int fd = OpenBelow(relative, O_RDONLY);
  // Negating the result recovers the errno.
  if (fd < 0) return {"open", -fd};
  int err = PreadWhole(fd, out);
  ::close(fd);
  if (err != 0) return {"read", err};
  return {};
}

Failure FileDir::Size(std::string_view relative, std::uint64_t* size) const {
  struct stat st;
  int rc = fd_ >= 0 ? ::fstatat(fd_, CPath(relative).c_str(), &st, 0)
                    : ::stat(PathOf(relative).c_str(), &st);
  if (rc != 0) return {"stat", errno};
  *size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  return {};
}

Failure FileDir::CountEntries(std::string_view relative, std::uint64_t* n) const {
  int fd = OpenBelow(relative, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return {"open", -fd};
  std::uint64_t count = 0;
  int err = ForEachEntry(relative, fd, [&count](std::string_view name) {
    if (name != "." && name != "..") ++count;
  });
  ::close(fd);
  if (err != 0) return {"getdents", err};
  *n = count;
  return {};
}

Error FileDir::ReadPidFile(std::uint32_t pid, std::string_view leaf, std::string* out) const {
  char rel[kPidPathSize];
  // The "<pid>/<leaf>" path is built on the stack, without allocating.
  const std::size_t n = PidPath(pid, leaf, rel);
  return ReadFile(std::string_view(rel, n), out);
}

Error FileDir::ReadFile(std::string_view relative, std::string* out) const {
  // A Failure tests true only when a call failed; it becomes an Error that names the rooted path.
  if (Failure f = Read(relative, out)) return ErrorOf(relative, f);
  return nullptr;
}

}  // namespace perfplugin::platform::procfs
