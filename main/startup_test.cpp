#include "main/startup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/support.h"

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
  // The log's parent is a file, so the log cannot be opened.
  bool log_unusable = false;
};

// One run of the probe program (a listener that throws or answers, by case
// name) with its log in a fresh directory.
Outcome RunProbe(const std::string& name, const ProbeOptions& opts = {}) {
  Outcome o;
  const std::filesystem::path dir = testsupport::MakeTempDir("startup");
  if (dir.empty()) return o;
  const std::string cfg = (dir / "cfg.json").string();
  std::string log = (dir / "plugin.log").string();
  if (opts.log_unusable) {
    std::ofstream(dir / "plain") << "x";
    log = (dir / "plain" / "plugin.log").string();
  }
  testsupport::RunOptions run;
  run.args = {name, cfg, log};
  run.stdout_unread = opts.output_closed;
  testsupport::Outcome ran = testsupport::RunProgram(PERFPLUGIN_STARTUP_PROBE, "", run);
  o.out = ran.out;
  o.status = ran.exit_code;
  std::ifstream in(log, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  o.log = s.str();
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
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
    opts.log_unusable = c.log_unusable;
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
