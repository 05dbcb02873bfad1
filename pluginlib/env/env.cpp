#include "pluginlib/env/env.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <span>

#include "pluginlib/env/env_internal.h"
#include "pluginlib/exception/exception.h"
#include "pluginlib/fmtverbs/fmtverbs.h"
#include "pluginlib/textutil/textutil.h"

namespace perfplugin::env {
namespace {

// Reads text held in memory; closing it does nothing.
class MemoryReader final : public stream::ReadCloser {
 public:
  explicit MemoryReader(std::string text) : reader_(std::move(text)) {}
  stream::ReadResult Read(char* buf, std::size_t len) override { return reader_.Read(buf, len); }
  Error Close() override { return nullptr; }

 private:
  stream::StringReader reader_;
};

// Reads an open file; closing it closes the file.
class FileReader final : public stream::ReadCloser {
 public:
  FileReader(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;
  ~FileReader() override {
    if (fd_ >= 0) ::close(fd_);
  }

  stream::ReadResult Read(char* buf, std::size_t len) override {
    if (fd_ < 0) return {0, NewError("read " + path_ + ": file already closed")};
    return stream::FdReader(fd_).Read(buf, len);
  }

  Error Close() override {
    if (fd_ < 0) return NewError("close " + path_ + ": file already closed");
    int fd = fd_;
    fd_ = -1;
    // The descriptor is gone after close even when it reports an error, so
    // it is never retried.
    if (::close(fd) != 0 && errno != EINTR) return stream::ErrnoError("close " + path_, errno);
    return nullptr;
  }

 private:
  int fd_;
  const std::string path_;
};

Error ExeDirError(Error inner) { return exception::New(kErrUnableToGetExeDirectory, std::move(inner)); }

// The first word of this program's command line; empty when there is none.
Result<std::string> FirstCommandWord() {
  int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return stream::ErrnoError("open /proc/self/cmdline", errno);
  stream::FdReader reader(fd);
  std::string cmdline;
  Error err = stream::ReadAll(reader, cmdline);
  ::close(fd);
  if (err) return err;
  return cmdline.substr(0, cmdline.find('\0'));
}

Result<std::string> ProgramFile() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  if (n < 0) return stream::ErrnoError("readlink /proc/self/exe", errno);
  if (static_cast<std::size_t>(n) == sizeof buf) {
    return stream::ErrnoError("readlink /proc/self/exe", ENAMETOOLONG);
  }
  return std::string(buf, static_cast<std::size_t>(n));
}

// One line of GetDirectoryFileCount.
void AppendRow(std::string& text, const std::string& path,
               std::span<const std::string_view> values) {
  text += path;
  text += ' ';
  for (std::string_view v : values) {
    text += v;
    text += ' ';
  }
  text += std::to_string(getFileCount(path));
  text += '\n';
}

class envImpl final : public Env {
 public:
  Result<std::string> ExecuteBash(const std::string& cmd) const override {
    CommandOutput run = RunCommand("bash", {"-c", cmd});
    if (run.err) return run.err;
    return std::string(textutil::TrimSpace(run.output));
  }

  ReaderWithError GetCommandReader(const std::string& command,
                                   const std::vector<std::string>& arg) const override {
    CommandOutput run = RunCommand(command, arg);
    return {std::make_unique<MemoryReader>(std::move(run.output)), std::move(run.err)};
  }

  Result<std::unique_ptr<stream::ReadCloser>> GetDirectoryFileCount(
      const std::string& dirPathExpr,
      const std::vector<std::vector<std::string>>& args) const override {
    std::string text;
    if (args.empty()) {
      AppendRow(text, dirPathExpr, {});
      return std::unique_ptr<stream::ReadCloser>(std::make_unique<MemoryReader>(std::move(text)));
    }
    const std::size_t rows = args[0].size();
    for (std::size_t k = 1; k < args.size(); ++k) {
      if (args[k].size() < rows) {
        return fmtverbs::Errorf("list %d holds %d values, fewer than the %d of the first list",
                                k + 1, args[k].size(), rows);
      }
    }
    std::vector<std::string_view> values(args.size());
    std::vector<fmtverbs::Arg> format_args;
    format_args.reserve(args.size());
    for (std::size_t i = 0; i < rows; ++i) {
      format_args.clear();
      for (std::size_t k = 0; k < args.size(); ++k) {
        values[k] = args[k][i];
        format_args.emplace_back(values[k]);
      }
      AppendRow(text, fmtverbs::Format(dirPathExpr, format_args), values);
    }
    return std::unique_ptr<stream::ReadCloser>(std::make_unique<MemoryReader>(std::move(text)));
  }

  Result<std::string> GetExeDir() const override {
    Result<std::string> word = FirstCommandWord();
    if (!word.ok()) return ExeDirError(word.error());
    if (word->empty()) {
      word = ProgramFile();
      if (!word.ok()) return ExeDirError(word.error());
    }
    return ExeDirOf(*word);
  }

  Result<std::unique_ptr<stream::ReadCloser>> GetFileReader(
      const std::string& filePath) const override {
    int fd;
    do {
      fd = ::open(filePath.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return stream::ErrnoError("open " + filePath, errno);
    return std::unique_ptr<stream::ReadCloser>(std::make_unique<FileReader>(fd, filePath));
  }
};

}  // namespace

long getFileCount(const std::string& dirPath) {
  DIR* dir = ::opendir(dirPath.c_str());
  if (dir == nullptr) return 0;
  long count = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) count = 0;
      break;
    }
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") ++count;
  }
  ::closedir(dir);
  return count;
}

std::string CleanAbsolutePath(std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    std::size_t slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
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
  std::string_view dir =
      slash == std::string_view::npos ? std::string_view() : programPath.substr(0, slash + 1);
  if (dir.starts_with('/')) return CleanAbsolutePath(dir);
  std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
  if (cwd == nullptr) return ExeDirError(stream::ErrnoError("getcwd", errno));
  std::string full = cwd.get();
  full += '/';
  full += dir;
  return CleanAbsolutePath(full);
}

std::unique_ptr<Env> FactoryEnvImpl::GetEnv() const { return std::make_unique<envImpl>(); }

}  // namespace perfplugin::env
