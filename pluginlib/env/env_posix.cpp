/*
 * Finds the program's directory on Linux. It uses the first word of /proc/self/cmdline, falling
 * back to the /proc/self/exe link when that word is empty. ExeDirOf then makes the directory
 * absolute, and CleanAbsolutePath cleans it lexically. Failures from either source or from getcwd
 * come back as the coded EnvUnableToGetExeDirectory error. GetVariable reads the process
 * environment through getenv.
 */
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "pluginlib/env/env.h"
#include "pluginlib/env/env_internal.h"

namespace perfplugin::env {
namespace {

// The first word of this program's command line; empty when there is none.
Result<std::string> FirstCommandWord() {
  int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return stream::ErrnoError("open /proc/self/cmdline", errno);
  stream::FdReader reader(fd);
  std::string cmdline;
  // The descriptor is closed after the read whether or not ReadAll failed.
  Error err = stream::ReadAll(reader, cmdline);
  ::close(fd);
  if (err) return err;
  // Arguments in cmdline are separated by NUL bytes, so the first word is everything before the
  // first NUL. When there is no NUL, find gives npos and the whole text is kept.
  return cmdline.substr(0, cmdline.find('\0'));
}

Result<std::string> ProgramFile() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  if (n < 0) return stream::ErrnoError("readlink /proc/self/exe", errno);
  // readlink does not terminate or report truncation, so a result that fills the whole buffer may
  // be cut short and is treated as too long.
  if (static_cast<std::size_t>(n) == sizeof buf) {
    return stream::ErrnoError("readlink /proc/self/exe", ENAMETOOLONG);
  }
  return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace

Result<std::string> ExeDir() {
  Result<std::string> word = FirstCommandWord();
  if (!word.ok()) return ExeDirError(word.error());
  if (word->empty()) {
    word = ProgramFile();
    if (!word.ok()) return ExeDirError(word.error());
  }
  return ExeDirOf(*word);
}

std::string CleanAbsolutePath(std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    std::size_t slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    // When there is no further slash, the whole rest is consumed and this element is the last one.
    path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." at the root has nothing to remove and is dropped. Example: "//a/../../b/" gives the
      // parts a, then none, then b, so the result is "/b".
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  if (parts.empty()) return "/";
  std::string out;
  for (std::string_view part : parts) {
    out += '/';
    out += part;
  }
  return out;
}

Result<std::string> ExeDirOf(std::string_view programPath) {
  std::size_t slash = programPath.rfind('/');
  // The trailing slash is kept so that "/prog" gives "/", which still cleans to the root. A bare
  // name gives an empty dir, which resolves to the working directory.
  std::string_view dir =
      slash == std::string_view::npos ? std::string_view() : programPath.substr(0, slash + 1);
  if (dir.starts_with('/')) return CleanAbsolutePath(dir);
  // getcwd with a null buffer and size 0 allocates the text itself; the unique_ptr releases it
  // with std::free.
  std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
  if (cwd == nullptr) return ExeDirError(stream::ErrnoError("getcwd", errno));
  std::string full = cwd.get();
  full += '/';
  // Example: with cwd "/w", "../x/prog" gives "/w/../x/", which cleans to "/x".
  full += dir;
  return CleanAbsolutePath(full);
}

std::optional<std::string> GetVariable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace perfplugin::env
