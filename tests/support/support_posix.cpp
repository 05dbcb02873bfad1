/*
 * Runs a built program once with posix_spawn and collects its output. The child's environment and
 * arguments are rebuilt from this process's own, and pipes take the place of its standard input
 * and output. A feeder thread writes the input while this thread drains the output, so neither
 * side stalls on a full pipe. It then waits for the exit status.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "tests/support/support.h"

extern char** environ;

namespace perfplugin::testsupport {

void SetEnv(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

void UnsetEnv(const std::string& name) { ::unsetenv(name.c_str()); }

// SIGPIPE is ignored, and the child keeps that setting, so a write into an unread pipe fails with
// EPIPE instead of killing the writer.
Outcome RunProgram(const std::string& exe, const std::string& input, const RunOptions& o) {
  ::signal(SIGPIPE, SIG_IGN);
  Outcome res;
  int in_pipe[2] = {-1, -1};
  int out_pipe[2];
  // On any early return, exit_code stays -1 and out stays empty.
  if (::pipe(out_pipe) != 0) return res;
  int in_fd;
  if (o.stdin_file.empty()) {
    if (::pipe(in_pipe) != 0) return res;
    in_fd = in_pipe[0];
  } else {
    in_fd = ::open(o.stdin_file.c_str(), O_RDONLY);
  }

  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv = *e;
    std::string key = kv.substr(0, kv.find('='));
    // Keys in env are dropped here and added back with their new values below, so no key appears
    // twice.
    bool drop = o.env.count(key) > 0;
    for (const auto& u : o.unset_env) drop = drop || u == key;
    if (!drop) env_strings.push_back(kv);
  }
  for (const auto& [k, v] : o.env) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> argv_strings{o.argv0.value_or(exe)};
  argv_strings.insert(argv_strings.end(), o.args.begin(), o.args.end());
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  // With no reader at all, the child's first write to standard output fails.
  if (o.stdout_unread) {
    ::close(out_pipe[0]);
    out_pipe[0] = -1;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (o.no_stdin) {
    posix_spawn_file_actions_addclose(&fa, 0);
  } else {
    posix_spawn_file_actions_adddup2(&fa, in_fd, 0);
  }
  if (o.no_stdout) {
    posix_spawn_file_actions_addclose(&fa, 1);
  } else {
    posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  }
  // An inherited write end of the input pipe would keep the child's reads from ever seeing end of
  // file.
  if (in_pipe[1] >= 0) posix_spawn_file_actions_addclose(&fa, in_pipe[1]);
  if (out_pipe[0] >= 0) posix_spawn_file_actions_addclose(&fa, out_pipe[0]);
  if (!o.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, o.cwd.c_str());
  pid_t pid = -1;
  int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(out_pipe[1]);
  if (rc != 0) {
    if (out_pipe[0] >= 0) ::close(out_pipe[0]);
    return res;
  }

  std::thread feeder;
  if (in_pipe[1] >= 0) {
    ::close(in_pipe[0]);
    int w = in_pipe[1];
    feeder = std::thread([w, input] {
      std::size_t done = 0;
      while (done < input.size()) {
        ssize_t n = ::write(w, input.data() + done, input.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      ::close(w);
    });
  }
  // read returns 0 only once every write end is closed, which is why the parent's copy was closed
  // right after spawning.
  char buf[65536];
  while (out_pipe[0] >= 0) {
    ssize_t n = ::read(out_pipe[0], buf, sizeof buf);
    if (n <= 0) break;
    res.out.append(buf, static_cast<std::size_t>(n));
  }
  if (out_pipe[0] >= 0) ::close(out_pipe[0]);
  if (feeder.joinable()) feeder.join();
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) res.exit_code = WEXITSTATUS(status);
  // The child shares this descriptor's offset, so after it reads 120 bytes, stdin_consumed is 120.
  if (in_pipe[1] < 0) {
    res.stdin_consumed = ::lseek(in_fd, 0, SEEK_CUR);
    ::close(in_fd);
  }
  return res;
}

}  // namespace perfplugin::testsupport
