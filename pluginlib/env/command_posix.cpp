#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "pluginlib/env/env_internal.h"
#include "pluginlib/fmtverbs/fmtverbs.h"
#include "pluginlib/stream/stream.h"

extern char** environ;

namespace perfplugin::env {
namespace {

// Closes a descriptor when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Reset(); }
  int get() const { return fd_; }
  void Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

class FileActions {
 public:
  FileActions() { ok_ = posix_spawn_file_actions_init(&fa_) == 0; }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  ~FileActions() {
    if (ok_) posix_spawn_file_actions_destroy(&fa_);
  }
  // The first failing step's error number, or 0.
  int Build(int stdout_fd) {
    if (!ok_) return ENOMEM;
    if (int e = posix_spawn_file_actions_addopen(&fa_, 0, "/dev/null", O_RDONLY, 0)) return e;
    // When stdout_fd is already 1 this clears its close-on-exec flag.
    if (int e = posix_spawn_file_actions_adddup2(&fa_, stdout_fd, 1)) return e;
    return posix_spawn_file_actions_addopen(&fa_, 2, "/dev/null", O_WRONLY, 0);
  }
  const posix_spawn_file_actions_t* get() const { return &fa_; }

 private:
  posix_spawn_file_actions_t fa_;
  bool ok_ = false;
};

// Reads `fd` to its end into `out`.
Error ReadToEnd(int fd, std::string& out) {
  char buf[16 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0) {
      return nullptr;
    } else if (errno != EINTR) {
      return stream::ErrnoError("read", errno);
    }
  }
}

Error WaitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return stream::ErrnoError("wait", errno);
  }
  if (WIFEXITED(status)) {
    int code = WEXITSTATUS(status);
    return code == 0 ? nullptr : fmtverbs::Errorf("exit status %d", code);
  }
  if (WIFSIGNALED(status)) return fmtverbs::Errorf("signal: %s", strsignal(WTERMSIG(status)));
  return fmtverbs::Errorf("wait status %d", status);
}

}  // namespace

CommandOutput RunCommand(const std::string& command, const std::vector<std::string>& args) {
  CommandOutput out;
  auto start_error = [&](int e) {
    out.err = stream::ErrnoError("exec " + command, e);
    return std::move(out);
  };

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return start_error(errno);
  Fd read_end(fds[0]);
  Fd write_end(fds[1]);

  FileActions actions;
  if (int e = actions.Build(write_end.get())) return start_error(e);

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(command.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  if (int e = posix_spawnp(&pid, command.c_str(), actions.get(), nullptr, argv.data(), environ)) {
    return start_error(e);
  }
  // Only the child may hold the write end now, so the read sees the end of
  // the output when the child (and any program it left running) closes it.
  write_end.Reset();

  Error read_err = ReadToEnd(read_end.get(), out.output);
  // Closing first lets a child still writing after a read failure end.
  read_end.Reset();
  Error wait_err = WaitFor(pid);
  out.err = read_err ? read_err : wait_err;
  return out;
}

}  // namespace perfplugin::env
