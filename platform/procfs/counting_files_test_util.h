// For tests: Files that note every path the backend opens through its rooted
// file access, whether read, listed or stat'ed through Files or opened below
// a FileDir it made (as "<dir>/<relative>"); statvfs may answer from a fixed
// figure, and any path may be made to fail with an errno of the test's
// choosing, as the real call would fail (the same error text and errno),
// statvfs also from its second call on, and counts its calls;
// a directory's listing may be made to end in an error after its first
// entries, as a failing getdents64 ends it.
#pragma once

#include <atomic>
#include <cerrno>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/procfs/wmi_class.h"

namespace perfplugin::platform::procfs {

class CountingFiles final : public Files {
 public:
  using Files::Files;

  Result<std::string> Read(std::string_view path) const override {
    Note(path);
    if (int err = FailureOf(path)) return PathError("open", Rooted(path), err);
    return Files::Read(path);
  }
  Result<std::vector<std::string>> List(std::string_view path) const override {
    Note(path);
    if (int err = FailureOf(path)) return PathError("opendir", Rooted(path), err);
    return Files::List(path);
  }
  Result<FileInfo> Stat(std::string_view path) const override {
    Note(path);
    if (int err = FailureOf(path)) return PathError("stat", Rooted(path), err);
    return Files::Stat(path);
  }
  Result<FsStat> StatFs(std::string_view path) const override {
    int calls = 0;
    {
      std::lock_guard<std::mutex> l(mu_);
      calls = ++statfs_calls_[std::string(path)];
    }
    if (int err = FailureOf(path)) return PathError("statvfs", Rooted(path), err);
    if (auto it = later_statfs_failures.find(path); it != later_statfs_failures.end() && calls > 1) {
      return PathError("statvfs", Rooted(path), it->second);
    }
    if (statfs) return *statfs;
    return Files::StatFs(path);
  }
  std::unique_ptr<FileDir> OpenDir(std::string_view path) const override {
    return std::make_unique<Dir>(*this, Rooted(path), std::string(path));
  }

  // How often `path` was asked for.
  int Asked(const std::string& path) const {
    std::lock_guard<std::mutex> l(mu_);
    int n = 0;
    for (const std::string& p : seen_) n += p == path;
    return n;
  }
  // The paths below /proc/<pid>/ asked for, in order.
  std::vector<std::string> ProcessFiles() const {
    std::lock_guard<std::mutex> l(mu_);
    std::vector<std::string> out;
    for (const std::string& p : seen_) {
      std::string_view rest(p);
      if (!rest.starts_with("/proc/")) continue;
      rest.remove_prefix(6);
      const std::size_t slash = rest.find('/');
      if (slash == 0 || slash == std::string_view::npos) continue;
      if (rest.substr(0, slash).find_first_not_of("0123456789") == std::string_view::npos)
        out.push_back(p);
    }
    return out;
  }

  // How often statvfs was called on `path`.
  int StatFsCalls(const std::string& path) const {
    std::lock_guard<std::mutex> l(mu_);
    auto it = statfs_calls_.find(path);
    return it == statfs_calls_.end() ? 0 : it->second;
  }

  // What statvfs answers for every path; unset: the real call.
  std::optional<FsStat> statfs;
  // Paths (as the backend asks for them, "/sys/block/vda/dev") whose every
  // call fails with this errno. Set before the backend runs.
  std::map<std::string, int, std::less<>> failures;
  // Mount points whose statvfs succeeds the first time and fails with this
  // errno every later time, as when the mount point is unmounted or its
  // directory's mode changes meanwhile.
  std::map<std::string, int, std::less<>> later_statfs_failures;
  // Directories ("/sys/block", "/proc") that open, but whose listing fails
  // with this errno once the first entries have been read.
  std::map<std::string, int, std::less<>> listing_failures;

 private:
  class Dir final : public FileDir {
   public:
    Dir(const CountingFiles& f, std::string root, std::string path)
        : FileDir(std::move(root)), f_(f), path_(std::move(path)) {}
    Failure Read(std::string_view rel, std::string* out) const override {
      if (int err = Note(rel)) return {"open", err};
      return FileDir::Read(rel, out);
    }
    Failure Size(std::string_view rel, std::uint64_t* size) const override {
      if (int err = Note(rel)) return {"stat", err};
      return FileDir::Size(rel, size);
    }
    Failure CountEntries(std::string_view rel, std::uint64_t* n) const override {
      if (int err = Note(rel)) return {"open", err};
      return FileDir::CountEntries(rel, n);
    }
    long NextEntries(std::string_view rel, int fd, char* buf, std::size_t size) const override {
      const std::string dir = rel.empty() ? path_ : path_ + "/" + std::string(rel);
      auto it = f_.listing_failures.find(dir);
      if (it != f_.listing_failures.end() && listed_.fetch_add(1) > 0) {
        errno = it->second;
        return -1;
      }
      return FileDir::NextEntries(rel, fd, buf, size);
    }

   private:
    // Notes "<dir>/<rel>"; the errno it is to fail with, or 0.
    int Note(std::string_view rel) const {
      const std::string path = path_ + "/" + std::string(rel);
      f_.Note(path);
      return f_.FailureOf(path);
    }

    const CountingFiles& f_;
    std::string path_;
    mutable std::atomic<int> listed_{0};  // listing calls of a failing directory
  };

  int FailureOf(std::string_view path) const {
    auto it = failures.find(path);
    return it == failures.end() ? 0 : it->second;
  }
  void Note(std::string_view path) const {
    std::lock_guard<std::mutex> l(mu_);
    seen_.emplace_back(path);
  }

  mutable std::mutex mu_;
  mutable std::vector<std::string> seen_;  // guarded by mu_
  mutable std::map<std::string, int> statfs_calls_;  // guarded by mu_
};

// A clock on which every reading is one sampling window after the last
// and no wait takes time: a backend's window passes at once.
class NoWait final : public Ticker {
 public:
  std::int64_t NowNs() override { return now_ += kSamplingWindowNs; }
  void SleepNs(std::int64_t) override {}

 private:
  std::int64_t now_ = 0;
};

}  // namespace perfplugin::platform::procfs
