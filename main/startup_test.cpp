#include "main/startup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

extern char** environ;

namespace perfplugin::main {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

struct Outcome {
  std::string out;  // standard output of the run
  std::string log;
  int status = -1;
};

// How the probe is run.
struct ProbeOptions {
  // Standard output is a pipe whose reading end is already closed, as when
  // the agent has stopped waiting for the answer.
  bool output_closed = false;
  // Replaces the log path when not empty.
  std::string log_path;
};

// One run of the probe program (a listener that throws or answers, by case
// name) with its log in a fresh directory.
Outcome RunProbe(const std::string& name, const ProbeOptions& opts = {}) {
  Outcome o;
  const char* root = std::getenv("TEST_TMPDIR");
  std::string tmpl = std::string(root != nullptr && *root != '\0' ? root : "/tmp") +
                     "/startup.XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) return o;
  const std::filesystem::path dir = tmpl;
  const std::string cfg = (dir / "cfg.json").string();
  const std::string log = opts.log_path.empty() ? (dir / "plugin.log").string() : opts.log_path;
  int fds[2];
  if (::pipe(fds) != 0) return o;
  if (opts.output_closed) {
    ::close(fds[0]);
    fds[0] = -1;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  if (fds[0] >= 0) posix_spawn_file_actions_addclose(&fa, fds[0]);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  std::string exe = PERFPLUGIN_STARTUP_PROBE;
  char* argv[] = {exe.data(), const_cast<char*>(name.c_str()), const_cast<char*>(cfg.c_str()),
                  const_cast<char*>(log.c_str()), nullptr};
  pid_t pid = -1;
  int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  if (rc == 0) {
    char buf[4096];
    if (fds[0] >= 0) {
      for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) o.out.append(buf, n);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status)) o.status = WEXITSTATUS(status);
  }
  if (fds[0] >= 0) ::close(fds[0]);
  std::ifstream in(log);
  std::ostringstream s;
  s << in.rdbuf();
  o.log = s.str();
  std::filesystem::remove_all(dir);
  return o;
}

constexpr char kHead500[] =
    "HTTP/1.1 500 Internal Server Error\r\n"
    "Connection: close\r\n"
    "Content-Type: text/plain\r\n"
    "Quillmore-Plugin-Error-Code: ErrPluginMsgListener\r\n"
    "\r\n";

// An exception that escapes the request path: one 500 response coded
// "ErrPluginMsgListener" when nothing was written, else nothing more; the
// error is logged by start-up either way.
TEST(Startup, LastCatch) {
  struct Case {
    const char* name;
    std::string written_first;  // empty: the 500 answer is expected
    std::string what;           // the exception's text in the report
  };
  const Case cases[] = {
      {"std-before", "", "listener blew up"},
      {"other-before", "", "unknown exception"},
      {"maker-throws", "", "no listener"},
      {"std-after-status-line", "HTTP/1.1 200 OK\r\nConnection: close\r\n", "late"},
      {"other-after-response",
       "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/json\r\n\r\n{}\n",
       "unknown exception"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = RunProbe(c.name);
    EXPECT_EQ(o.status, 0);
    if (c.written_first.empty()) {
      // The full report: the code, its frames, then the exception's text.
      EXPECT_THAT(o.out, StartsWith(std::string(kHead500) + "ErrPluginMsgListener\n"));
      EXPECT_THAT(o.out, EndsWith("\n" + c.what + "\n"));
      EXPECT_EQ(o.out.find("HTTP/1.1", 1), std::string::npos) << o.out;
    } else {
      EXPECT_EQ(o.out, c.written_first);
    }
    EXPECT_THAT(o.log, HasSubstr("ERROR  Error retrieving perf data ErrPluginMsgListener\n"));
    EXPECT_THAT(o.log, HasSubstr("\n" + c.what + "\n"));
  }
}

// An agent that stopped reading makes the answer's write fail; the failure
// is ignored like any other, so the run still logs its error and ends with
// status 0, on the start-up failure path too.
TEST(Startup, OutputClosedByTheReader) {
  struct Case {
    const char* name;
    const char* probe;
    bool log_unusable;
    const char* logged;  // null: no start-up line
  } cases[] = {
      {"answer", "answers-ok", false, nullptr},
      {"error answer", "answers-error", false,
       "ERROR  Error retrieving perf data ErrInvalidPluginPath\n"},
      {"escaped exception", "std-before", false,
       "ERROR  Error retrieving perf data ErrPluginMsgListener\n"},
      {"log cannot be opened", "answers-ok", true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProbeOptions opts;
    opts.output_closed = true;
    if (c.log_unusable) opts.log_path = "/dev/null/plugin.log";
    Outcome o = RunProbe(c.probe, opts);
    EXPECT_EQ(o.status, 0);
    if (c.logged != nullptr) {
      EXPECT_THAT(o.log, HasSubstr(c.logged));
    } else {
      EXPECT_THAT(o.log, Not(HasSubstr("Error retrieving perf data")));
    }
  }
}

}  // namespace
}  // namespace perfplugin::main
