// Whole-program tests against hostile surroundings: closed or non-blocking
// standard streams, one configuration file named by several paths, a lock
// file of another user, an update by root of another user's file, oversized
// configurations, writers killed in the middle, sources of the figures that
// cannot be read and too few descriptors to read them, and path templates
// at and past the bound on their length.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <errno.h>
#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pluginlib/json/json.h"
#include "resourceModel/performance/performance.h"
#include "tests/e2e/run_util.h"

namespace perfplugin::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

const std::string kPlugin = PERFPLUGIN_BINARY;

constexpr char kConfig[] = R"({
   "pluginPath": {
      "configuration": "/c"
   }
}
)";

std::string Get(const std::string& path) { return "GET " + path + " HTTP/1.1\r\n\r\n"; }

std::string Post(const std::string& body) {
  return "POST /c HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

constexpr char kSuccess[] =
    "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/json\r\n\r\n{\"result\":\"success\"}";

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

// How a run differs from the agent's usual one.
struct Hostile {
  std::vector<std::string> args;
  fs::path cwd;
  bool close_stdin = false;
  bool close_stdout = false;
  std::optional<uid_t> uid;  // run as this user (and its group), from root
  gid_t gid = 0;
  // Kill the program this long after it started, whatever it is doing.
  std::optional<std::chrono::microseconds> kill_after;
  // The program's ends of both pipes non-blocking, as an agent may leave
  // them, and the request written and the answer read this much later.
  bool nonblocking_pipes = false;
  std::chrono::milliseconds late{0};
  // A run still going after this long is killed: a hang fails the test
  // instead of stopping it.
  std::chrono::seconds timeout{60};
  // The program's address space is capped at this many bytes, so a run
  // that grows without end fails instead of exhausting the machine. Not
  // in the sanitizer build, whose shadow memory needs the address space.
  std::optional<rlim_t> address_space;
  // Paths the program cannot read, each with its cover: in a mount
  // namespace of the run's own, the cover (a file or directory of mode 000,
  // as the path is) is bound over the path, and the program starts without
  // the capabilities that pass over file permissions. Needs root. A run
  // whose covering fails exits 125 with the reason on its standard output.
  std::vector<std::pair<std::string, std::string>> unreadable;
  // Files bound over paths in the same mount namespace, before the run
  // changes user (`uid`), with every capability kept: a mount table of the
  // test's making over /proc/self/mountinfo, say. Needs root.
  std::vector<std::pair<std::string, std::string>> bound;
  // The program's limit of open files.
  std::optional<rlim_t> nofile;
};

// In the child between fork and exec: says why the covering failed, on
// standard output, without allocating, and exits 125.
[[noreturn]] void CoverFails(const char* what, const char* path) {
  const char* reason = std::strerror(errno);
  for (const char* part : {"cannot ", what, *path != '\0' ? " " : "", path, ": ", reason, "\n"}) {
    if (::write(1, part, std::strlen(part)) < 0) break;
  }
  ::_exit(125);
}

struct Ran {
  std::string out;
  int status = -1;  // as waitpid gives it
  bool timed_out = false;
  std::chrono::duration<double> took{0};  // from the start to the end
  long peak_kb = -1;                      // its peak resident memory
};

// Runs `exe` once on `request` as Hostile says.
Ran RunHostile(const std::string& exe, const std::string& request, const Hostile& h) {
  ::signal(SIGPIPE, SIG_IGN);
  Ran ran;
  int in[2] = {-1, -1}, out[2] = {-1, -1};
  if (!h.close_stdin && ::pipe2(in, O_CLOEXEC) != 0) return ran;
  if (!h.close_stdout && ::pipe2(out, O_CLOEXEC) != 0) return ran;
  if (h.nonblocking_pipes) {
    // The flag belongs to the program's end of each pipe, not to ours.
    ::fcntl(in[0], F_SETFL, ::fcntl(in[0], F_GETFL) | O_NONBLOCK);
    ::fcntl(out[1], F_SETFL, ::fcntl(out[1], F_GETFL) | O_NONBLOCK);
  }
  std::vector<std::string> argv_strings{exe};
  argv_strings.insert(argv_strings.end(), h.args.begin(), h.args.end());
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  const std::string cwd = h.cwd.string();

  const auto start = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid < 0) return ran;
  if (pid == 0) {
    if (h.close_stdin) ::close(0); else ::dup2(in[0], 0);
    if (h.close_stdout) ::close(1); else ::dup2(out[1], 1);
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
#ifndef __SANITIZE_ADDRESS__
    if (h.address_space) {
      const struct rlimit cap{*h.address_space, *h.address_space};
      if (::setrlimit(RLIMIT_AS, &cap) != 0) ::_exit(126);
    }
#endif
    if (!h.unreadable.empty() || !h.bound.empty()) {
      if (::unshare(CLONE_NEWNS) != 0) CoverFails("enter a mount namespace of its own", "");
      // Nothing of this namespace reaches the others.
      if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        CoverFails("make the mounts private", "/");
      }
      // "/proc/self/..." is this process's, and stays the program's: exec
      // keeps the process id.
      for (const auto& list : {h.unreadable, h.bound}) {
        for (const auto& [path, cover] : list) {
          if (::mount(cover.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            CoverFails("cover", path.c_str());
          }
        }
      }
    }
    if (!h.unreadable.empty()) {
      // Out of the bounding set, the two are not given back by exec.
      for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
        if (::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) CoverFails("drop a capability", "");
      }
    }
    if (h.uid) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(h.gid) != 0 || ::setuid(*h.uid) != 0) ::_exit(126);
    }
    if (h.nofile) {
      const rlimit limit{*h.nofile, *h.nofile};
      if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(126);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  // The watchdog kills the program at the timeout unless it has ended by
  // then. The program is reaped only once the watchdog is done, so the
  // process it kills is still this one.
  std::mutex m;
  std::condition_variable cv;
  bool ended = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(m);
    if (!cv.wait_for(lock, h.timeout, [&] { return ended; })) {
      ran.timed_out = true;
      ::kill(pid, SIGKILL);
    }
  });
  std::thread feeder;
  if (!h.close_stdin) {
    ::close(in[0]);
    std::this_thread::sleep_for(h.late);
    feeder = FeedAndClose(in[1], request);
  }
  if (h.kill_after) {
    std::this_thread::sleep_for(*h.kill_after);
    ::kill(pid, SIGKILL);
  }
  if (!h.close_stdout) {
    ::close(out[1]);
    std::this_thread::sleep_for(h.late);
    char buf[65536];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) ran.out.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
  }
  if (feeder.joinable()) feeder.join();
  // Its end (by itself or killed), without reaping it.
  siginfo_t info;
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  {
    std::lock_guard<std::mutex> lock(m);
    ended = true;
  }
  cv.notify_all();
  watchdog.join();
  struct rusage usage {};
  if (::wait4(pid, &ran.status, 0, &usage) == pid) ran.peak_kb = usage.ru_maxrss;
  ran.took = std::chrono::steady_clock::now() - start;
  return ran;
}

std::vector<std::string> Entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class HostileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    WriteFile(cfg(), kConfig);
    h_.cwd = dir_.path();
  }
  fs::path cfg() const { return dir_.path() / "performance_agent_plugin_cfg.json"; }
  fs::path log() const { return dir_.path() / "performance_agent_plugin.log"; }

  TempDir dir_;
  Hostile h_;
};

// Every line of a log written by these runs begins with the log line's
// header; none is a piece of an answer.
void ExpectOnlyLogLines(const std::string& log) {
  static const std::regex kLine(
      R"([0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} [A-Za-z_.]+:[0-9]+: (ERROR |WARN  |INFO  |DEBUG ).*)");
  EXPECT_THAT(log, Not(HasSubstr("HTTP/1.1")));
  if (!log.empty()) {
    EXPECT_EQ(log.back(), '\n') << "the last line is whole";
  }
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_TRUE(std::regex_match(line, kLine)) << line;
  }
}

// ---------------------------------------------------------------------------
// Closed standard streams.

TEST_F(HostileTest, StdoutClosedTheAnswerGoesNowhere) {
  h_.close_stdout = true;
  Ran memory = RunHostile(kPlugin, Get("/performance/memory"), h_);
  EXPECT_TRUE(WIFEXITED(memory.status) && WEXITSTATUS(memory.status) == 0);
  ExpectOnlyLogLines(ReadFile(log()));

  // An answer that is logged too: the log holds its two lines and nothing
  // of the answer.
  Ran missing = RunHostile(kPlugin, Get("/performance/nothing"), h_);
  EXPECT_TRUE(WIFEXITED(missing.status) && WEXITSTATUS(missing.status) == 0);
  const std::string text = ReadFile(log());
  ExpectOnlyLogLines(text);
  EXPECT_THAT(text, HasSubstr("ERROR  Response failure: Status 404\n"));
  EXPECT_THAT(text, HasSubstr("ERROR  Error retrieving perf data ErrInvalidPluginPath\n"));
}

TEST_F(HostileTest, StdinClosedIsAnEmptyRequest) {
  // A log that holds a valid request, which a log file on descriptor 0
  // would hand to the request reader.
  const std::string planted = Get("/performance/memory");
  WriteFile(log(), planted);
  h_.close_stdin = true;
  Ran closed = RunHostile(kPlugin, "", h_);
  EXPECT_TRUE(WIFEXITED(closed.status) && WEXITSTATUS(closed.status) == 0);

  Hostile empty = h_;
  empty.close_stdin = false;
  Ran reference = RunHostile(kPlugin, "", empty);
  EXPECT_THAT(closed.out, StartsWith("HTTP/1.1 500 Internal Server Error\r\n"
                                     "Connection: close\r\n"
                                     "Content-Type: text/plain\r\n"
                                     "Quillmore-Plugin-Error-Code: ErrPluginMsgListener\r\n\r\n"));
  EXPECT_TRUE(closed.out.ends_with("\nEOF\n")) << closed.out;
  EXPECT_EQ(closed.out, reference.out) << "the answer to an empty standard input";
  EXPECT_THAT(ReadFile(log()), StartsWith(planted)) << "the log is appended to, not read";
}

// An agent may make its pipes non-blocking for itself; the flag is the
// pipe's, so the program meets it too. A request written late and an answer
// far longer than a pipe holds, read late, still arrive whole.
TEST_F(HostileTest, NonBlockingPipesCarryTheWholeRequestAndAnswer) {
  const std::string suffix = "/" + std::string(256 * 1024, 'm');
  WriteFile(cfg(), R"({"urlSuffix": {"memory": ")" + suffix + R"("}})");
  h_.nonblocking_pipes = true;
  h_.late = std::chrono::milliseconds(300);
  Ran r = RunHostile(kPlugin, Get("/performance/memory"), h_);
  EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0);
  EXPECT_THAT(r.out, StartsWith("HTTP/1.1 200 OK\r\n"));
  EXPECT_THAT(r.out, HasSubstr("\r\nQuillmore-Plugin-Broker-Path: " + suffix + "\r\n"));
  EXPECT_TRUE(r.out.ends_with("\n}\n")) << "the answer ends with its record: ..."
                                        << r.out.substr(r.out.size() - std::min<std::size_t>(r.out.size(), 80));
}

// ---------------------------------------------------------------------------
// One lock per file.

// Forty processes at once, alternating a symbolic link and its target, each
// adding its own member: every member lands.
TEST_F(HostileTest, ConcurrentUpdatesThroughALinkAndItsTargetAllLand) {
  constexpr int kUpdates = 40;
  fs::create_symlink("performance_agent_plugin_cfg.json", dir_.path() / "link.json");
  std::vector<Outcome> results(kUpdates);
  std::vector<std::thread> runs;
  for (int i = 0; i < kUpdates; ++i) {
    runs.emplace_back([&, i] {
      RunOptions o;
      o.cwd = dir_.path();
      o.args = {i % 2 == 0 ? "link.json" : (dir_.path() / "performance_agent_plugin_cfg.json").string()};
      results[i] = RunPlugin(kPlugin, Post("{\"k" + std::to_string(i) + "\": " + std::to_string(i) + "}"), o);
    });
  }
  for (auto& t : runs) t.join();
  for (int i = 0; i < kUpdates; ++i) EXPECT_EQ(results[i].out, kSuccess) << "update " << i;

  json::Object got;
  ASSERT_EQ(json::FactoryJSONImpl().GetDeserializerJSON()->ReadFile(&got, cfg().string()), nullptr);
  int landed = 0;
  for (int i = 0; i < kUpdates; ++i) landed += got.count("k" + std::to_string(i)) ? 1 : 0;
  EXPECT_EQ(landed, kUpdates);
  EXPECT_TRUE(fs::is_symlink(dir_.path() / "link.json"));
  EXPECT_EQ(Entries(dir_.path()), (std::vector<std::string>{
                                      "link.json", "performance_agent_plugin.log",
                                      "performance_agent_plugin_cfg.json",
                                      "performance_agent_plugin_cfg.json.lock"}));
}

// The user "nobody", when this run (as root) can switch to it and that user
// can reach `dir`, the test's directory; else null, and *why says why not.
const struct passwd* OtherUser(const fs::path& dir, std::string* why) {
  if (::geteuid() != 0) {
    *why = "needs root to change user";
    return nullptr;
  }
  const struct passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) {
    *why = "no user \"nobody\" to change to";
    return nullptr;
  }
  for (fs::path p = dir.parent_path(); p != p.root_path(); p = p.parent_path()) {
    struct stat st;
    if (::stat(p.c_str(), &st) == 0 && (st.st_mode & S_IXOTH) == 0) {
      *why = p.string() + " cannot be entered by another user";
      return nullptr;
    }
  }
  return nobody;
}

// A lock file that root made (mode 0644) does not keep another user, who
// may write the configuration and its directory, from updating.
TEST_F(HostileTest, LockFileOfAnotherUserDoesNotBlock) {
  std::string why;
  const struct passwd* nobody = OtherUser(dir_.path(), &why);
  if (nobody == nullptr) GTEST_SKIP() << why;
  WriteFile(dir_.path() / "performance_agent_plugin_cfg.json.lock", "");
  ASSERT_EQ(::chmod((dir_.path() / "performance_agent_plugin_cfg.json.lock").c_str(), 0644), 0);
  ASSERT_EQ(::chown(dir_.path().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  ASSERT_EQ(::chown(cfg().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  h_.uid = nobody->pw_uid;
  h_.gid = nobody->pw_gid;
  Ran r = RunHostile(kPlugin, Post(R"({"logLevel":"DEBUG"})"), h_);
  EXPECT_EQ(r.out, kSuccess);
  EXPECT_THAT(ReadFile(cfg()), HasSubstr("\"logLevel\": \"DEBUG\""));
  struct stat st;
  ASSERT_EQ(::stat((dir_.path() / "performance_agent_plugin_cfg.json.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u) << "the lock file stays root's";
  ASSERT_EQ(::stat(cfg().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, nobody->pw_uid) << "the file was replaced by the other user";
}

// An update by root (an agent running as root) leaves the configuration to
// its owner, who can still update it afterwards.
TEST_F(HostileTest, UpdateByRootLeavesTheFileToItsOwner) {
  std::string why;
  const struct passwd* nobody = OtherUser(dir_.path(), &why);
  if (nobody == nullptr) GTEST_SKIP() << why;
  ASSERT_EQ(::chown(dir_.path().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  ASSERT_EQ(::chown(cfg().c_str(), nobody->pw_uid, nobody->pw_gid), 0);

  EXPECT_EQ(RunHostile(kPlugin, Post(R"({"byRoot":1})"), h_).out, kSuccess);
  struct stat st;
  ASSERT_EQ(::stat(cfg().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, nobody->pw_uid);
  EXPECT_EQ(st.st_gid, nobody->pw_gid);

  Hostile owner = h_;
  // The log that root's run made is root's; the owner logs elsewhere.
  owner.args = {"performance_agent_plugin_cfg.json", "owner.log"};
  owner.uid = nobody->pw_uid;
  owner.gid = nobody->pw_gid;
  EXPECT_EQ(RunHostile(kPlugin, Post(R"({"byOwner":2})"), owner).out, kSuccess);
  const std::string text = ReadFile(cfg());
  EXPECT_THAT(text, HasSubstr("\"byRoot\": 1"));
  EXPECT_THAT(text, HasSubstr("\"byOwner\": 2"));
}

// ---------------------------------------------------------------------------
// A bounded configuration.

std::string Nested(int depth) {
  std::string s;
  for (int i = 1; i < depth; ++i) s += "{\"d\":";
  s += "{}";
  for (int i = 1; i < depth; ++i) s += "}";
  return s;
}

TEST_F(HostileTest, OversizedConfigurationsAreRefusedAndAFileWithinTheLimitIsWritten) {
  const struct {
    const char* name;
    std::string body;
  } refused[] = {
      {"2 MB text", R"({"big":")" + std::string(2'000'000, 'x') + "\"}"},
      {"10,000 levels", Nested(json::kMaxNestingDepth)},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    Ran r = RunHostile(kPlugin, Post(c.body), h_);
    EXPECT_THAT(r.out, StartsWith("HTTP/1.1 500 Internal Server Error\r\n"));
    EXPECT_THAT(r.out, HasSubstr("\r\nQuillmore-Plugin-Error-Code: ErrPluginMsgListener\r\n"));
    EXPECT_THAT(r.out, HasSubstr(" bytes is longer than the limit of 1048576 bytes"));
    EXPECT_EQ(ReadFile(cfg()), kConfig) << "byte for byte as it was";
    EXPECT_EQ(Entries(dir_.path()), (std::vector<std::string>{
                                        "performance_agent_plugin.log",
                                        "performance_agent_plugin_cfg.json",
                                        "performance_agent_plugin_cfg.json.lock"}));
  }
  // One level deeper than the reader allows: the reader's refusal, as ever.
  Ran deeper = RunHostile(kPlugin, Post(Nested(json::kMaxNestingDepth + 1)), h_);
  EXPECT_THAT(deeper.out, HasSubstr("json: nesting deeper than 10000 levels"));
  EXPECT_EQ(ReadFile(cfg()), kConfig);

  const std::string text(900'000, 'y');
  Ran accepted = RunHostile(kPlugin, Post(R"({"big":")" + text + "\"}"), h_);
  EXPECT_EQ(accepted.out, kSuccess);
  EXPECT_THAT(ReadFile(cfg()), HasSubstr("\"big\": \"" + text + "\""));
}

// ---------------------------------------------------------------------------
// Nothing left beside the file.

// Updates of 900 KB killed within 20 ms of their start, then one whole
// update: no temporary is left, whatever the kills left before.
TEST_F(HostileTest, KilledUpdatesLeaveNoTemporaryAfterTheNextUpdate) {
  const std::string body = R"({"big":")" + std::string(900'000, 'z') + "\"}";
  constexpr int kKills = 30;
  for (int i = 0; i < kKills; ++i) {
    Hostile killed = h_;
    killed.kill_after = std::chrono::microseconds(20'000 * i / kKills);
    (void)RunHostile(kPlugin, Post(body), killed);
  }
  // What a kill between naming the finished temporary and the rename leaves.
  WriteFile(dir_.path() / ".performance_agent_plugin_cfg.json.tmp.999999.123456789.0", body);
  Ran whole = RunHostile(kPlugin, Post(R"({"after":true})"), h_);
  EXPECT_EQ(whole.out, kSuccess);
  EXPECT_EQ(Entries(dir_.path()), (std::vector<std::string>{
                                      "performance_agent_plugin.log",
                                      "performance_agent_plugin_cfg.json",
                                      "performance_agent_plugin_cfg.json.lock"}));
  EXPECT_THAT(ReadFile(cfg()), HasSubstr("\"after\": true"));
}

// ---------------------------------------------------------------------------
// Links, devices and FIFOs where the program's files should be.

bool Exited0(const Ran& r) {
  return !r.timed_out && WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0;
}

// The lines of a log that open a log entry at `level` ("ERROR "); the lines of
// a full report that follow them have no header.
int LogEntries(const std::string& log, const std::string& level) {
  static const std::regex kHeader(
      R"([0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} [A-Za-z_.]+:[0-9]+: )");
  int n = 0;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_search(line, m, kHeader, std::regex_constants::match_continuous) &&
        line.compare(m.length(), level.size(), level) == 0) {
      ++n;
    }
  }
  return n;
}

// A lock path that is a link to nothing (its target removed, or planted):
// the update fails at once naming the lock file, and nothing is made where
// the link points.
TEST_F(HostileTest, DanglingLinkAtTheLockPathFailsTheUpdate) {
  const fs::path lock = dir_.path() / "performance_agent_plugin_cfg.json.lock";
  const struct {
    const char* name;
    fs::path target;
  } cases[] = {
      {"target beside it", dir_.path() / "lock-target"},
      {"relative target", "relative-target"},
      {"target in a missing directory", dir_.path() / "gone" / "lock-target"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(lock);
    fs::create_symlink(c.target, lock);
    h_.timeout = std::chrono::seconds(20);
    Ran r = RunHostile(kPlugin, Post(R"({"logLevel":"DEBUG"})"), h_);
    EXPECT_TRUE(Exited0(r)) << "timed out: " << r.timed_out;
    EXPECT_THAT(r.out, StartsWith("HTTP/1.1 500 Internal Server Error\r\n"));
    EXPECT_THAT(r.out, HasSubstr("\r\nQuillmore-Plugin-Error-Code: ErrPluginMsgListener\r\n"));
    EXPECT_THAT(r.out, HasSubstr("\nopen " + lock.string() + ": a symbolic link whose target is missing\n"));
    EXPECT_EQ(ReadFile(cfg()), kConfig) << "byte for byte as it was";
    EXPECT_TRUE(fs::is_symlink(lock));
    const fs::path target = c.target.is_absolute() ? c.target : dir_.path() / c.target;
    EXPECT_FALSE(fs::exists(fs::symlink_status(target))) << "nothing made through the link";
  }
}

// An endless configuration file (a device) is read no further than the
// limit: the run answers with the defaults and logs the one read error.
TEST_F(HostileTest, EndlessConfigurationStopsAtTheLimit) {
  h_.args = {"/dev/zero"};
  h_.address_space = 256u << 20;
  h_.timeout = std::chrono::seconds(30);
  Ran r = RunHostile(kPlugin, Get("/performance/memory"), h_);
  EXPECT_TRUE(Exited0(r)) << "timed out: " << r.timed_out;
  EXPECT_THAT(r.out, StartsWith("HTTP/1.1 200 OK\r\n"));
  EXPECT_THAT(r.out, HasSubstr("\r\nQuillmore-Plugin-Broker-Path: /performanceMemory\r\n"))
      << "the default suffix";
  const std::string text = ReadFile(log());
  EXPECT_EQ(LogEntries(text, "ERROR "), 1) << text;
  EXPECT_THAT(text, HasSubstr("\nread /dev/zero: file of at least 1048577 bytes is longer than the "
                             "limit of 1048576 bytes\n"));
}

// Whether a process waits for the flock of the file `inode` (a line of
// /proc/locks that begins with "->").
bool SomeoneWaitsForTheLock(ino_t inode) {
  std::istringstream locks(ReadFile("/proc/locks"));
  const std::string tail = ":" + std::to_string(inode) + " ";
  for (std::string line; std::getline(locks, line);) {
    if (line.find("-> FLOCK") != std::string::npos && line.find(tail) != std::string::npos) return true;
  }
  return false;
}

// The configuration route reads the file again: when it has grown past the
// limit since start-up, the update fails and writes nothing. The test holds
// the file's lock, so the run has read its configuration and waits at the
// lock when the file grows.
TEST_F(HostileTest, ConfigurationGrownPastTheLimitFailsTheUpdate) {
  const fs::path lock = dir_.path() / "performance_agent_plugin_cfg.json.lock";
  int held = ::open(lock.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  struct stat st;
  ASSERT_EQ(::fstat(held, &st), 0);

  h_.address_space = 256u << 20;
  h_.timeout = std::chrono::seconds(30);
  Ran r;
  std::thread run([&] { r = RunHostile(kPlugin, Post(R"({"logLevel":"DEBUG"})"), h_); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!SomeoneWaitsForTheLock(st.st_ino) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(SomeoneWaitsForTheLock(st.st_ino)) << "the update never waited for the lock";
  const std::string grown = std::string(kConfig) + std::string(2'000'000, ' ');
  WriteFile(cfg(), grown);
  ::close(held);
  run.join();

  EXPECT_TRUE(Exited0(r)) << "timed out: " << r.timed_out;
  EXPECT_THAT(r.out, StartsWith("HTTP/1.1 500 Internal Server Error\r\n"));
  EXPECT_THAT(r.out, HasSubstr("\r\nQuillmore-Plugin-Error-Code: ErrPluginMsgListener\r\n"));
  EXPECT_THAT(r.out, HasSubstr("\nread " + cfg().string() + ": file of at least 1048577 bytes is "
                               "longer than the limit of 1048576 bytes\n"));
  EXPECT_TRUE(ReadFile(cfg()) == grown) << "byte for byte as it was";
  EXPECT_EQ(Entries(dir_.path()), (std::vector<std::string>{
                                      "performance_agent_plugin.log",
                                      "performance_agent_plugin_cfg.json",
                                      "performance_agent_plugin_cfg.json.lock"}));
}

// A log path that is a FIFO: without a reader the run cannot log, and says
// so as for any log it cannot open; with one, a run that logs more than a
// pipe holds ends as usual. A configuration path too long to open makes
// the run log it (about 100 KB) on its first line.
TEST_F(HostileTest, LogFifoNeverHangsTheRun) {
  const fs::path fifo = dir_.path() / "fifo.log";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  h_.args = {std::string(100'000, 'c'), "fifo.log"};
  h_.timeout = std::chrono::seconds(20);

  Ran alone = RunHostile(kPlugin, Get("/performance/memory"), h_);
  EXPECT_TRUE(Exited0(alone)) << "timed out: " << alone.timed_out;
  EXPECT_THAT(alone.out, StartsWith("LoggingFileNotOpened\n"));
  EXPECT_THAT(alone.out, HasSubstr("\nopen fifo.log: No such device or address\n"));

  int rd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(rd, 0);
  std::atomic<bool> done{false};
  std::string logged;
  std::thread reader([&] {
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(rd, buf, sizeof buf);
      if (n > 0) {
        logged.append(buf, static_cast<std::size_t>(n));
      } else if (done) {
        break;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
  });
  Ran read = RunHostile(kPlugin, Get("/performance/memory"), h_);
  done = true;
  reader.join();
  ::close(rd);
  EXPECT_TRUE(Exited0(read)) << "timed out: " << read.timed_out;
  EXPECT_THAT(read.out, StartsWith("HTTP/1.1 200 OK\r\n"));
  EXPECT_GT(logged.size(), 64u * 1024);
  EXPECT_EQ(LogEntries(logged, "ERROR "), 1);
  EXPECT_THAT(logged, HasSubstr(": File name too long\n"));
  EXPECT_TRUE(logged.ends_with("\n")) << "the entry is whole";
}

// ---------------------------------------------------------------------------
// Sources that cannot be read.

// Makes the covers of Hostile::unreadable in `dir`.
std::pair<std::string, std::string> Covered(const std::string& path, const fs::path& dir) {
  const bool is_dir = fs::is_directory(path);
  const fs::path cover = dir / (is_dir ? "cover-dir" : "cover-file");
  if (is_dir) {
    fs::create_directory(cover);
  } else {
    WriteFile(cover, "");
  }
  ::chmod(cover.c_str(), 0);
  return {path, cover.string()};
}

// Why `h` cannot make its paths unreadable here, or nothing: cat and ls,
// run as the program would be, must fail to read them.
std::optional<std::string> CannotCover(const Hostile& h) {
  if (::geteuid() != 0) return "needs root to cover files in a mount namespace of the run's own";
  for (const auto& [path, cover] : h.unreadable) {
    Hostile probe = h;
    probe.args = {path};
    Ran r = RunHostile(fs::is_directory(path) ? "/bin/ls" : "/bin/cat", "", probe);
    if (WIFEXITED(r.status) && WEXITSTATUS(r.status) == 125) return r.out;
    if (WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) {
      return path + " stays readable: the capability to override file permissions was not dropped";
    }
  }
  return std::nullopt;
}

// The first entry of /sys/block that is a disk (has a device), or "".
std::string FirstDisk() {
  std::error_code ec;
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator("/sys/block", ec)) {
    if (fs::exists(e.path() / "device")) names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names.empty() ? "" : names[0];
}

// The list of disks, a disk's device number and the mounted filesystems
// that cannot be read: the storage route answers 500 with the file and the
// reason in its report, never 200 without disks, with a disk without its
// filesystems, or with sizes of 0.
TEST_F(HostileTest, UnreadableStorageSourceFailsTheRouteNamingIt) {
  struct Case {
    std::string path;
    const char* op;
  };
  std::vector<Case> cases = {{"/sys/block", "opendir"}, {"/proc/self/mountinfo", "open"}};
  const std::string disk = FirstDisk();
  if (!disk.empty()) cases.push_back({"/sys/block/" + disk + "/dev", "open"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const TempDir covers;
    Hostile h = h_;
    h.unreadable = {Covered(c.path, covers.path())};
    if (std::optional<std::string> why = CannotCover(h)) GTEST_SKIP() << *why;
    Ran r = RunHostile(kPlugin, Get("/performance/storage"), h);
    EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.out;
    EXPECT_THAT(r.out, StartsWith("HTTP/1.1 500 Internal Server Error\r\n"));
    EXPECT_THAT(r.out, HasSubstr("\nErrStorage\n"));
    EXPECT_THAT(r.out,
                HasSubstr("\n" + std::string(c.op) + " \"" + c.path + "\": Permission denied\n"));
  }
  if (disk.empty()) GTEST_SKIP() << "no disk in /sys/block: its device number was not covered";
}

// A disk's filesystem mounted below a directory that the run's user may not
// enter (a USB disk under another user's /media directory, say) is left
// out, with one WARN line naming it and the reason, and the rest is
// answered; root sees it. The mount table the runs read shows the disk's
// filesystem mounted there alone (this machine's disk is mounted at "/",
// whose name it would otherwise take): it is bound over their
// /proc/self/mountinfo in a mount namespace of their own.
TEST_F(HostileTest, FilesystemTheRunMayNotReachIsLeftOut) {
  std::string why;
  const struct passwd* nobody = OtherUser(dir_.path(), &why);
  if (nobody == nullptr) GTEST_SKIP() << why;
  const std::string disk = FirstDisk();
  if (disk.empty()) GTEST_SKIP() << "no disk in /sys/block to mount";
  std::string devno = ReadFile("/sys/block/" + disk + "/dev");
  devno.erase(devno.find_last_not_of("\n") + 1);
  const fs::path locked = dir_.path() / "locked";
  const std::string mount = (locked / "disk").string();
  fs::create_directories(mount);
  ASSERT_EQ(::chmod(locked.c_str(), 0700), 0);
  const fs::path table = dir_.path() / "mountinfo";
  WriteFile(table, "36 1 " + devno + " / " + mount + " rw,relatime - ext4 /dev/" + disk + " rw\n");
  ASSERT_EQ(::chown(dir_.path().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  const std::string instance = "0 " + mount;

  Hostile other = h_;
  other.bound = {{"/proc/self/mountinfo", table.string()}};
  other.uid = nobody->pw_uid;
  other.gid = nobody->pw_gid;
  other.args = {"performance_agent_plugin_cfg.json", "other.log"};
  Ran r = RunHostile(kPlugin, Get("/performance/storage"), other);
  if (WIFEXITED(r.status) && WEXITSTATUS(r.status) == 125) GTEST_SKIP() << r.out;
  EXPECT_TRUE(Exited0(r)) << "timed out: " << r.timed_out;
  ASSERT_THAT(r.out, StartsWith("HTTP/1.1 200 OK\r\n")) << r.out.substr(0, 2000);
  performance::PerformanceStorages s;
  ExpectValues(SplitResponse(r.out).body, &s);
  ASSERT_TRUE(s.Storages.has_value());
  ASSERT_EQ(s.Storages->size(), 1u);
  EXPECT_EQ((*s.Storages)[0].Name, instance);
  EXPECT_FALSE((*s.Storages)[0].Partitions.has_value()) << "the filesystem is left out";
  const std::string log = ReadFile(dir_.path() / "other.log");
  EXPECT_EQ(LogEntries(log, "WARN  "), 1) << log;
  EXPECT_THAT(log, HasSubstr("WARN   Filesystem " + mount + " left out, this run may not reach it: statvfs \"" +
                             mount + "\": Permission denied\n"));

  Hostile root = h_;
  root.bound = other.bound;
  root.args = {"performance_agent_plugin_cfg.json", "root.log"};
  r = RunHostile(kPlugin, Get("/performance/storage"), root);
  EXPECT_TRUE(Exited0(r)) << "timed out: " << r.timed_out;
  ASSERT_THAT(r.out, StartsWith("HTTP/1.1 200 OK\r\n")) << r.out.substr(0, 2000);
  ExpectValues(SplitResponse(r.out).body, &s);
  ASSERT_TRUE(s.Storages.has_value());
  ASSERT_EQ(s.Storages->size(), 1u);
  EXPECT_EQ((*s.Storages)[0].Name, instance);
  ASSERT_TRUE((*s.Storages)[0].Partitions.has_value());
  ASSERT_EQ((*s.Storages)[0].Partitions->size(), 1u);
  EXPECT_EQ((*s.Storages)[0].Partitions->front().Name, mount);
  EXPECT_GT((*s.Storages)[0].Partitions->front().Metric.TotalSpaceBytes, 0);
  EXPECT_EQ(LogEntries(ReadFile(dir_.path() / "root.log"), "WARN  "), 0);
}

// A CPU's package that cannot be read fails the processor route naming the
// file, rather than putting the CPU under package 0.
TEST_F(HostileTest, UnreadableProcessorPackageFailsTheRouteNamingIt) {
  const std::string path = "/sys/devices/system/cpu/cpu0/topology/physical_package_id";
  if (!fs::exists(path)) GTEST_SKIP() << "no " << path;
  const TempDir covers;
  Hostile h = h_;
  h.unreadable = {Covered(path, covers.path())};
  if (std::optional<std::string> why = CannotCover(h)) GTEST_SKIP() << *why;
  Ran r = RunHostile(kPlugin, Get("/performance/processor"), h);
  EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.out;
  EXPECT_THAT(r.out, StartsWith("HTTP/1.1 500 Internal Server Error\r\n"));
  EXPECT_THAT(r.out, HasSubstr("\nErrProcessor\n"));
  EXPECT_THAT(r.out, HasSubstr("\nopen \"" + path + "\": Permission denied\n"));
}

// The package of every online CPU, as the kernel gives it (0 without a
// topology).
std::map<int, int> PackagesOfOnlineCpus() {
  std::map<int, int> packages;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/sys/devices/system/cpu", ec)) {
    const std::string name = e.path().filename().string();
    if (name.size() < 4 || !name.starts_with("cpu") ||
        name.find_first_not_of("0123456789", 3) != std::string::npos) {
      continue;
    }
    std::string state = "1";  // a CPU that cannot go offline has no such file
    std::ifstream(e.path() / "online") >> state;
    if (state == "0") continue;
    int package = 0;
    std::ifstream(e.path() / "topology/physical_package_id") >> package;
    packages[std::stoi(name.substr(3))] = package < 0 ? 0 : package;
  }
  return packages;
}

// At every limit of open files the processor route answers its full
// figures (every online CPU, under the package the kernel gives it) or
// fails (500, or the start-up failure when not even the log opens): never
// 200 with a CPU whose topology could not be read. The topology holds the
// CPU directory and one file at once, one descriptor more than any read
// before it, so at the limit just below the first full answer only the
// topology fails: there the route answers 500 naming the file.
TEST_F(HostileTest, ProcessorRouteAtEveryOpenFileLimitAnswersFullFiguresOrFails) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizers' own runtime needs descriptors: it fails first";
#endif
  const std::map<int, int> packages = PackagesOfOnlineCpus();
  ASSERT_FALSE(packages.empty());
  rlim_t first_full = 0;
  std::string below;  // the answer at the limit below it
  for (rlim_t limit = 3; limit <= 32; ++limit) {
    SCOPED_TRACE("at most " + std::to_string(limit) + " descriptors");
    Hostile h = h_;
    h.nofile = limit;
    Ran r = RunHostile(kPlugin, Get("/performance/processor"), h);
    EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0);
    if (!r.out.starts_with("HTTP/1.1 200 OK\r\n")) {
      if (r.out.find("HTTP/1.1") != std::string::npos) {
        EXPECT_THAT(r.out, StartsWith("HTTP/1.1 500 Internal Server Error\r\n"));
      }
      EXPECT_EQ(first_full, 0u) << "fails where fewer descriptors answered:\n" << r.out;
      if (first_full == 0) below = r.out;
      continue;
    }
    if (first_full == 0) first_full = limit;
    performance::PerformanceProcessors p;
    ExpectValues(SplitResponse(r.out).body, &p);
    std::map<int, int> got;  // core -> package
    for (const auto& cpu : p.CPUs.value_or(std::vector<performance::PerformanceProcessor>{})) {
      using Cores = std::vector<performance::PerformanceProcessorCore>;
      for (const auto& core : cpu.Cores.value_or(Cores{})) got[core.Index] = cpu.Index;
    }
    EXPECT_EQ(got, packages);
  }
  ASSERT_NE(first_full, 0u) << "no full answer up to 32 descriptors";
  EXPECT_THAT(below, StartsWith("HTTP/1.1 500 Internal Server Error\r\n"));
  EXPECT_TRUE(std::regex_search(
      below, std::regex("\nErrProcessor\n(\t.*\n)*open \"/sys/devices/system/cpu/cpu[0-9]+/"
                        "(topology/physical_package_id|cpufreq/scaling_cur_freq)\": "
                        "Too many open files\n")))
      << "the answer below the first full one, at " << first_full - 1 << " descriptors:\n" << below;
}

// ---------------------------------------------------------------------------
// Path templates at and past the bound on their length.

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// `core` inside `n` nested capture groups.
std::string NestedGroups(int n, const std::string& core) {
  return std::string(static_cast<std::size_t>(n), '(') + core + std::string(static_cast<std::size_t>(n), ')');
}

// Written by the JSON writer: a backslash left bare in the template would
// make the file unreadable, and every route but the defaults would answer 404.
std::string ProcessorIndexConfig(const std::string& tmpl) {
  const json::Object cfg{
      {"pluginPath", json::Object{{"configuration", "/c"}, {"processorIndex", tmpl}}},
      {"logLevel", "WARN"}};
  Result<std::string> text = json::FactoryJSONImpl().GetSerializerJSON()->WriteByteStream(cfg);
  EXPECT_TRUE(text.ok());
  return text.ok() ? *text : std::string();
}

// A run bounded as one of a template of many groups must be: killed after a
// generous time (a hang fails), in an address space of 256 MB, which
// asking the matcher for every group exceeds many times over. Not in the
// sanitizer build, whose shadow memory needs the address space.
Hostile Bounded(const Hostile& h) {
  Hostile b = h;
  b.timeout = std::chrono::seconds(120);
  if (!kSanitized) b.address_space = rlim_t{256} << 20;
  return b;
}

// The status line and, on an error, the error code.
std::string Status(const std::string& answer) {
  const std::string header = "\r\nQuillmore-Plugin-Error-Code: ";
  std::string status = answer.substr(0, answer.find("\r\n"));
  std::size_t code = answer.find(header);
  if (code != std::string::npos) {
    code += header.size();
    status += " " + answer.substr(code, answer.find("\r\n", code) - code);
  }
  return status;
}

// Templates up to 1,024 bytes are used as written, one byte more is
// unusable: the processor-index route answers its path, or 404 when its
// template is unusable. A later alternative's case flag counts, as RE2 reads
// the template written as it is. A pattern that is no expression by itself
// (it would turn into flags for the rest of the template), or a "\Q" left
// open that shifts the groups, makes the template unusable too.
TEST_F(HostileTest, TemplatesAreUsedAsWrittenUpToTheBound) {
  const std::string ok = "HTTP/1.1 200 OK";
  const std::string not_found = "HTTP/1.1 404 Not Found ErrInvalidPluginPath";
  // "/aaa…a/{index}" of exactly n bytes.
  auto literal = [](std::size_t n) { return "/" + std::string(n - 9, 'a') + "/{index}"; };
  const struct {
    const char* name;
    std::string tmpl;
    std::string path;
    std::string status;
  } cases[] = {
      {"1,024 bytes", literal(1024), "/" + std::string(1015, 'a') + "/7", ok},
      {"1,025 bytes", literal(1025), "/" + std::string(1016, 'a') + "/7", not_found},
      {"case flag of a later alternative", "/q/{index:[0-9]+}{s:(a)|(?i)a}", "/q/7A", ok},
      {"pattern no expression by itself", "/p/{index:[0-9]+}{f:?i}/memory", "/p/7/MEMORY", not_found},
      {"groups shifted by an open quote", "/p/{a:\\Qx}{b:\\Q7\\E}/{index:(\\d)(\\d)}",
       "/p/x)(\\Q7/34", not_found},
      {"an open quote closed by a class", "/p/{a:\\Qx}{index:[\\\\E(7)]}", "/p/x%29%28%5B%5C7%5D",
       not_found},
      {"one byte of a character", "/p/{a:\\C\\C}{index:\\C}", "/p/%FF", not_found},
      {"one byte after a class holding \"[:\"", "/p/{a:[0-[:]{0}\\C\\C|:]}{b:[0-[:]{0}\\C|:]}{index:[0-9]}",
       "/p/%FF7", not_found},
      {"quoted after a class holding \"[:\"", "/p/{a:[0-[:]\\Q:]]\\C\\E}/{index}", "/p/0:]]%5CC/7", ok},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(cfg(), ProcessorIndexConfig(c.tmpl));
    Ran r = RunHostile(kPlugin, Get(c.path), Bounded(h_));
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(Status(r.out), c.status) << r.out.substr(0, 400);
  }
}

// Templates of many groups after, before and inside the variable read, or
// a "\Q" left open in one variable and closed in the next, are far past the
// bound: the route answers 404 at once, within 256 MB, where asking for
// every group before the variable took seconds and gigabytes per run.
TEST_F(HostileTest, TemplatesOfManyGroupsAreUnusable) {
  constexpr int kGroups = 20000;
  const struct {
    const char* name;
    std::string tmpl;
    std::string path;
  } cases[] = {
      {"after the variable", "/p/{index}/{deep:" + NestedGroups(kGroups, "a") + "}", "/p/7/a"},
      {"before the variable", "/p/{deep:" + NestedGroups(kGroups, "a") + "}/{index}", "/p/a/7"},
      {"inside the variable", "/p/{index:" + NestedGroups(kGroups, "[-0-9a-z]") + "+}", "/p/-42"},
      {"quoted run across variables",
       "/p/{a:" + NestedGroups(kGroups, "x") + "\\Qy}{index:\\Q)\\E}", "/p/xy)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(cfg(), ProcessorIndexConfig(c.tmpl));
    Ran r = RunHostile(kPlugin, Get(c.path), Bounded(h_));
    std::cout << "[ measured ] " << c.name << ", " << c.path << ": " << r.took.count() << " s, peak "
              << r.peak_kb << " KB" << std::endl;
    ASSERT_FALSE(r.timed_out);
    EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.status;
    EXPECT_EQ(Status(r.out), "HTTP/1.1 404 Not Found ErrInvalidPluginPath") << r.out.substr(0, 400);
  }
}

// The bound on time: a run that hangs is killed and told as such.
TEST_F(HostileTest, TheTimeoutEndsARunThatHangs) {
  Hostile h = h_;
  h.args = {"30"};
  h.timeout = std::chrono::seconds(1);
  Ran r = RunHostile("/bin/sleep", "", h);
  EXPECT_TRUE(r.timed_out);
  EXPECT_TRUE(WIFSIGNALED(r.status) && WTERMSIG(r.status) == SIGKILL) << r.status;
  EXPECT_LT(r.took.count(), 20.0);
}

// Templates of hundreds of kilobytes through the configuration route: the
// update lands, and the template is unusable, so every later run answers at
// once. 66,000 optional groups inside the variable (528 KB) cost every run
// of every route seconds when made non-capturing.
TEST_F(HostileTest, HugeTemplatesThroughTheConfigurationRoute) {
  std::string optional;
  for (int i = 0; i < 66000; ++i) optional += "([0-9])?";
  const struct {
    const char* name;
    std::string tmpl;
    std::string path;
  } cases[] = {
      {"100,000 nested groups", "/p/{deep:" + NestedGroups(100000, "a") + "}/{index}", "/p/a/7"},
      {"66,000 optional groups", "/p/{index:" + optional + "}", "/p/7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Ran update =
        RunHostile(kPlugin, Post(R"({"pluginPath":{"processorIndex":")" + c.tmpl + R"("}})"), Bounded(h_));
    ASSERT_FALSE(update.timed_out);
    EXPECT_EQ(update.out, kSuccess);
    for (const auto& [path, status] :
         {std::pair<std::string, std::string>{c.path, "HTTP/1.1 404 Not Found ErrInvalidPluginPath"},
          {"/performance/memory", "HTTP/1.1 200 OK"}}) {
      SCOPED_TRACE(path);
      Ran r = RunHostile(kPlugin, Get(path), Bounded(h_));
      std::cout << "[ measured ] " << c.name << ", " << path << ": " << r.took.count() << " s, peak "
                << r.peak_kb << " KB" << std::endl;
      ASSERT_FALSE(r.timed_out);
      EXPECT_EQ(Status(r.out), status) << r.out.substr(0, 400);
    }
  }
}

}  // namespace
}  // namespace perfplugin::e2e
