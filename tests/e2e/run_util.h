// Runs a built executable once, as the agent does: a request on standard
// input, the response read from standard output, in a working directory of
// the test's choosing.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/answer_util.h"

extern char** environ;

namespace perfplugin::e2e {

struct Outcome {
  std::string out;      // everything written to standard output
  int exit_code = -1;   // -1 unless the program exited normally
  off_t stdin_consumed = -1;  // bytes of the request read (file input only)
};

struct RunOptions {
  std::vector<std::string> args;             // after the program's path
  std::map<std::string, std::string> env;    // added to (or replacing) ours
  std::vector<std::string> unset_env;        // removed from ours
  std::filesystem::path cwd;
  // When set, standard input is this file (its offset shows how much the
  // program read); otherwise a pipe that carries `request` and then ends.
  std::filesystem::path stdin_file;
};

inline std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const std::filesystem::path& p, const std::string& content) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
}

// Writes all of `data` to the descriptor `w` on a thread of its own, then
// closes it; a reader that stops reading ends the writing.
inline std::thread FeedAndClose(int w, const std::string& data) {
  return std::thread([w, &data] {
    std::size_t done = 0;
    while (done < data.size()) {
      ssize_t n = ::write(w, data.data() + done, data.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(w);
  });
}

inline Outcome RunPlugin(const std::string& exe, const std::string& request, const RunOptions& o) {
  ::signal(SIGPIPE, SIG_IGN);
  Outcome res;
  int in_pipe[2] = {-1, -1};
  int out_pipe[2];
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
    bool drop = o.env.count(key) > 0;
    for (const auto& u : o.unset_env) drop = drop || u == key;
    if (!drop) env_strings.push_back(kv);
  }
  for (const auto& [k, v] : o.env) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> argv_strings{exe};
  argv_strings.insert(argv_strings.end(), o.args.begin(), o.args.end());
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in_fd, 0);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  if (in_pipe[1] >= 0) posix_spawn_file_actions_addclose(&fa, in_pipe[1]);
  posix_spawn_file_actions_addclose(&fa, out_pipe[0]);
  if (!o.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, o.cwd.c_str());
  pid_t pid = -1;
  int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(out_pipe[1]);
  if (rc != 0) {
    ::close(out_pipe[0]);
    return res;
  }

  std::thread feeder;
  if (in_pipe[1] >= 0) {
    ::close(in_pipe[0]);
    feeder = FeedAndClose(in_pipe[1], request);
  }
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(out_pipe[0], buf, sizeof buf);
    if (n <= 0) break;
    res.out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out_pipe[0]);
  if (feeder.joinable()) feeder.join();
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) res.exit_code = WEXITSTATUS(status);
  if (in_pipe[1] < 0) {
    res.stdin_consumed = ::lseek(in_fd, 0, SEEK_CUR);
    ::close(in_fd);
  }
  return res;
}

// A fresh directory under $TEST_TMPDIR (or /tmp), removed with its content.
class TempDir {
 public:
  TempDir() {
    const char* root = std::getenv("TEST_TMPDIR");
    std::string tmpl = std::string(root != nullptr && *root != '\0' ? root : "/tmp") +
                       "/e2e.XXXXXX";
    path_ = ::mkdtemp(tmpl.data()) ? tmpl : std::string();
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace perfplugin::e2e
