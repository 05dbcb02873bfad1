#include "pluginlib/json/file_system_posix.h"

#include <dirent.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "pluginlib/exception/exception.h"
#include "pluginlib/json/json.h"
#include "pluginlib/stream/stream.h"

namespace perfplugin::json::internal {
namespace {

std::string DirectoryOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The temporary's name beside `target`.
std::string TempNameFor(const std::string& target, unsigned attempt) {
  std::size_t slash = target.rfind('/');
  std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  return dir + TemporaryName(BaseOf(target), static_cast<unsigned long>(::getpid()), attempt);
}

// The names in the directory `dir`; none when it cannot be read.
std::vector<std::string> EntryNames(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return names;
  while (const struct dirent* e = ::readdir(d)) names.emplace_back(e->d_name);
  ::closedir(d);
  return names;
}

// Writes all of `data`; returns 0 or the errno value of the failure.
int WriteAll(FileSystem& fs, int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = fs.Write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// Writes all of `data` and flushes it to disk; returns 0 or the errno value
// of the failure.
int WriteAndFlush(FileSystem& fs, int fd, std::string_view data) {
  int e = WriteAll(fs, fd, data);
  if (e == 0 && fs.Fsync(fd) != 0) e = errno;
  return e;
}

// Creates a named temporary beside `target` for writing; the descriptor, or
// -1 with errno set.
int OpenNamedTemp(FileSystem& fs, const std::string& target, mode_t mode, std::string& name) {
  for (unsigned attempt = 0;; ++attempt) {
    name = TempNameFor(target, attempt);
    int fd = fs.Open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST || attempt >= 100) return fd;
  }
}

#ifdef O_TMPFILE
// Gives the unnamed file open at `fd` a temporary name beside `target`
// through its /proc entry, which needs no privilege; returns 0 or the errno
// value of the failure.
int LinkUnnamed(FileSystem& fs, int fd, const std::string& target, std::string& name) {
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  for (unsigned attempt = 0;; ++attempt) {
    name = TempNameFor(target, attempt);
    if (fs.Link(proc.c_str(), name.c_str()) == 0) return 0;
    if (errno != EEXIST || attempt >= 100) {
      name.clear();
      return errno;
    }
  }
}
#endif

// Gives the new file at `fd` the owner, group and permission bits of the
// file it replaces, as far as the writer may set them, so that the file stays
// its owner's as a write in place would leave it (the writer may be another
// user, root for one). The bits come last: the umask may have cut them and a
// change of owner may clear set-id bits.
void KeepAttributes(int fd, const struct stat& existing) {
  if (::fchown(fd, existing.st_uid, existing.st_gid) != 0) {
    (void)::fchown(fd, static_cast<uid_t>(-1), existing.st_gid);
  }
  (void)::fchmod(fd, existing.st_mode & 07777);
}

// Flushes the directory entry of the rename; the new file is already in place,
// so a failure here changes nothing for the caller.
void SyncDirectory(FileSystem& fs, const std::string& dir) {
  int fd = fs.Open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return;
  (void)fs.Fsync(fd);
  (void)fs.Close(fd);
}

}  // namespace

std::string ResolveTarget(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return path;
  std::string out(resolved);
  std::free(resolved);
  return out;
}

std::size_t RemoveLeftTemporaries(FileSystem& fs, const std::string& target) {
  const std::string dir = DirectoryOf(target);
  const std::string base = BaseOf(target);
  std::size_t removed = 0;
  for (const std::string& name : EntryNames(dir)) {
    if (!IsTemporaryOf(name, base)) continue;
    if (fs.Unlink((dir + "/" + name).c_str()) == 0) ++removed;
  }
  return removed;
}

FileSystem& SystemFileSystem() {
  static FileSystem fs;
  return fs;
}

Error ReplaceContent(FileSystem& fs, const std::string& path, std::string_view data) {
  auto os_error = [&](const char* code, const char* op, int e) -> Error {
    return exception::New(code, stream::ErrnoError(std::string(op) + " " + path, e));
  };
  const std::string target = ResolveTarget(path);

  // The target must be writable where it exists, as if it were opened in place.
  mode_t mode = 0666;
  struct stat existing;
  bool keep_attributes = false;
  int probe = fs.Open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK, 0);
  if (probe >= 0) {
    if (::fstat(probe, &existing) == 0) {
      mode = existing.st_mode & 07777;
      keep_attributes = true;
    }
    (void)fs.Close(probe);
  } else if (errno != ENOENT) {
    return os_error(kErrJSONFileCreateError, "open", errno);
  }

  // The temporary's name; it has one only once it is complete, or from the
  // start where the file system cannot make an unnamed file.
  std::string temp;
  bool complete = false;
#ifdef O_TMPFILE
  int unnamed = fs.Open(DirectoryOf(target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  if (unnamed >= 0) {
    if (keep_attributes) KeepAttributes(unnamed, existing);
    if (int e = WriteAndFlush(fs, unnamed, data); e != 0) {
      (void)fs.Close(unnamed);  // the unnamed file goes with its descriptor
      return os_error(kErrJSONFailedToSerialize, "write", e);
    }
    if (LinkUnnamed(fs, unnamed, target, temp) == 0) {
      if (fs.Close(unnamed) != 0) {
        int e = errno;
        (void)fs.Unlink(temp.c_str());
        return os_error(kErrJSONFailedToSerialize, "write", e);
      }
      complete = true;
    } else {
      // No way to name it (no /proc, say): write it again under a name.
      (void)fs.Close(unnamed);
    }
  }
#endif
  if (!complete) {
    int fd = OpenNamedTemp(fs, target, mode, temp);
    if (fd < 0) {
      return exception::New(kErrJSONFileCreateError,
                            stream::ErrnoError("create temporary file in " + DirectoryOf(target), errno));
    }
    if (keep_attributes) KeepAttributes(fd, existing);
    int e = WriteAndFlush(fs, fd, data);
    if (fs.Close(fd) != 0 && e == 0) e = errno;
    if (e != 0) {
      (void)fs.Unlink(temp.c_str());
      return os_error(kErrJSONFailedToSerialize, "write", e);
    }
  }
  if (fs.Rename(temp.c_str(), target.c_str()) != 0) {
    int e = errno;
    (void)fs.Unlink(temp.c_str());
    return os_error(kErrJSONFileCreateError, "rename", e);
  }
  SyncDirectory(fs, DirectoryOf(target));
  return nullptr;
}

}  // namespace perfplugin::json::internal
