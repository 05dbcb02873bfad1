// Whole runs of the plugin on a machine with many processes, run by hand
// (not by scripts/test). Every figure comes from whole runs of the built
// executable: a request on its standard input, the wall time from start to
// exit.
//
//   routes_under_load [--plugin PATH] [-n RUNS] memory
//     The memory route with 0 and with 5,000 extra sleeping processes, side
//     by side: rounds alternate between the two, so both see the same
//     machine. The memory route reads no process, so the two medians should
//     be within a few milliseconds (goal: at most +5 ms).
//
//   routes_under_load [--plugin PATH] [-n RUNS] fit
//     The process route at 1,000, 5,000 and 10,000 extra sleeping processes,
//     the median of each, and the least-squares line through the three:
//     its slope is the whole run's cost per process (goal: at most 40 us).
//
//   routes_under_load [--plugin PATH] [-n RUNS] netrate
//     The network rate against a known one, at 5,000 and 20,000 extra
//     sleeping processes. Needs root: the program moves itself into a
//     network namespace of its own, adds a veth pair there and sends raw
//     frames on one end at a fixed schedule (no address; nothing leaves the
//     namespace). The interface's transmit rate in the network route and in
//     the collection (which also reads every process twice) is compared
//     with the rate sent (goal: within 2 %). Without root it says so and
//     exits 0.
//
// The sleeping processes are forked from this program and only pause. On
// every exit (a finished or failed run, SIGINT, SIGTERM or SIGHUP) the
// program kills them by their ids, ends a plugin run in progress and removes
// its scratch directory; a sleeper whose parent dies otherwise (SIGKILL)
// ends with it. A relative --plugin path is taken from the directory the
// program starts in.
#include <arpa/inet.h>
#include <fcntl.h>
#include <pthread.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

namespace {

constexpr char kConfig[] = R"({
   "pluginPath": {
      "performanceCollection": "/performance/collection"
   },
   "logLevel": "WARN"
}
)";

std::int64_t NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The processes of the machine now (numeric entries of /proc).
int CountProcesses() {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (!name.empty() && std::all_of(name.begin(), name.end(), ::isdigit)) ++n;
  }
  return n;
}

// What every exit of the program must end or remove: the sleeping children,
// the plugin run in progress and the scratch directory. Each change to it
// and its cleaning happen under its lock, so a signal handled on its own
// thread never misses a child just forked or kills a reaped one's id.
// Never destroyed: a signal that comes while the program exits still finds
// it.
struct Scratch {
  std::mutex mu;
  std::vector<pid_t> sleepers;
  pid_t plugin = -1;  // the run in progress, reaped only under the lock
  std::string dir;

  static Scratch& Get() {
    static Scratch* s = new Scratch;
    return *s;
  }

  // Kills and reaps every child and removes the directory; nothing is left
  // to do a second time.
  void CleanUp() {
    std::lock_guard<std::mutex> lock(mu);
    for (pid_t p : sleepers) ::kill(p, SIGKILL);
    if (plugin > 0) ::kill(plugin, SIGKILL);
    for (pid_t p : sleepers) ::waitpid(p, nullptr, 0);
    if (plugin > 0) ::waitpid(plugin, nullptr, 0);
    sleepers.clear();
    plugin = -1;
    if (!dir.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
      dir.clear();
    }
  }
};

// The signals that end the program with its cleaning: blocked on every
// thread (this program's threads all start after main blocks them) and
// taken by one thread that waits for them.
sigset_t EndingSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

void CleanUpAtExit() { Scratch::Get().CleanUp(); }

void WatchEndingSignals() {
  const sigset_t set = EndingSignals();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::atexit(CleanUpAtExit);  // std::exit and the return from main
  std::thread([set] {
    int sig = 0;
    if (::sigwait(&set, &sig) != 0) return;
    Scratch::Get().CleanUp();
    // Ends as the signal would have ended it.
    ::signal(sig, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    ::raise(sig);
    ::_exit(128 + sig);
  }).detach();
}

// Sleeping children, killed by their ids.
class Sleepers {
 public:
  ~Sleepers() { Resize(0); }
  // Forks or kills children until there are `n`.
  bool Resize(std::size_t n) {
    Scratch& s = Scratch::Get();
    const pid_t parent = ::getpid();
    for (;;) {
      std::lock_guard<std::mutex> lock(s.mu);
      if (s.sleepers.size() >= n) break;
      pid_t p = ::fork();
      if (p < 0) {
        std::perror("fork");
        return false;
      }
      if (p == 0) {
        // The signals the parent blocks end a sleeper as usual, and so does
        // the end of the parent, however it ends.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(0);
        for (;;) ::pause();
      }
      s.sleepers.push_back(p);
    }
    for (;;) {
      std::lock_guard<std::mutex> lock(s.mu);
      if (s.sleepers.size() <= n) break;
      pid_t p = s.sleepers.back();
      s.sleepers.pop_back();
      ::kill(p, SIGKILL);
      ::waitpid(p, nullptr, 0);
    }
    return true;
  }
};

struct Run {
  double ms = 0;
  std::string out;
};

class Plugin {
 public:
  // `exe` is an absolute path: the run starts in the scratch directory.
  explicit Plugin(std::string exe) : exe_(std::move(exe)) {
    char tmpl[] = "/tmp/routes_under_load.XXXXXX";
    Scratch& s = Scratch::Get();
    {
      std::lock_guard<std::mutex> lock(s.mu);
      if (::mkdtemp(tmpl) != nullptr) s.dir = dir_ = tmpl;
    }
    if (dir_.empty()) {
      std::perror("mkdtemp");
      std::exit(2);
    }
    std::ofstream(dir_ + "/performance_agent_plugin_cfg.json") << kConfig;
  }
  ~Plugin() { Scratch::Get().CleanUp(); }

  // One whole run on `path`; the answer is kept when `keep`.
  Run Once(const std::string& path, bool keep) {
    const std::string req_file = dir_ + "/request";
    std::ofstream(req_file, std::ios::trunc) << "GET " << path << " HTTP/1.1\r\n\r\n";
    int in = ::open(req_file.c_str(), O_RDONLY);
    int out[2];
    if (in < 0 || ::pipe(out) != 0) {
      std::perror("open");
      std::exit(2);
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in, 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    posix_spawn_file_actions_addchdir_np(&fa, dir_.c_str());
    // The plugin runs with no signal blocked, as from a shell.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    char* argv[] = {exe_.data(), nullptr};
    Run r;
    Scratch& s = Scratch::Get();
    const std::int64_t t0 = NowNs();
    pid_t pid = -1;
    int failed;
    {
      std::lock_guard<std::mutex> lock(s.mu);
      failed = posix_spawn(&pid, exe_.c_str(), &fa, &attr, argv, environ);
      if (failed == 0) s.plugin = pid;
    }
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (failed != 0) {
      std::fprintf(stderr, "cannot run %s: %s\n", exe_.c_str(), std::strerror(failed));
      std::exit(2);
    }
    ::close(out[1]);
    ::close(in);
    char buf[65536];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) {
      if (keep || r.out.size() < 64) r.out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    // Waited for without reaping, so its id stays taken until it is off the
    // list.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    {
      std::lock_guard<std::mutex> lock(s.mu);
      ::waitpid(pid, nullptr, 0);
      s.plugin = -1;
    }
    r.ms = static_cast<double>(NowNs() - t0) / 1e6;
    if (r.out.rfind("HTTP/1.1 200 OK\r\n", 0) != 0) {
      std::fprintf(stderr, "%s did not answer 200: %.300s\n", path.c_str(), r.out.c_str());
      std::exit(2);
    }
    return r;
  }

 private:
  std::string exe_;
  std::string dir_;
};

int MemoryRoute(Plugin& plugin, int runs) {
  Sleepers sleepers;
  std::vector<double> none, many;
  plugin.Once("/performance/memory", false);  // warm
  for (int round = 0; round < runs; ++round) {
    // Alternate the order, so neither side always runs first.
    for (int side = 0; side < 2; ++side) {
      const bool with = (side == 0) == (round % 2 == 0);
      if (!sleepers.Resize(with ? 5000 : 0)) return 2;
      ::usleep(100'000);
      (with ? many : none).push_back(plugin.Once("/performance/memory", false).ms);
    }
  }
  const double a = Median(none), b = Median(many);
  std::printf("memory route, median of %d runs each, alternating:\n", runs);
  std::printf("  0 extra processes      %8.2f ms\n", a);
  std::printf("  5,000 extra processes  %8.2f ms\n", b);
  std::printf("  difference             %+8.2f ms (goal <= +5 ms) %s\n", b - a,
              b - a <= 5 ? "met" : "NOT MET");
  return 0;
}

int ProcessFit(Plugin& plugin, int runs) {
  Sleepers sleepers;
  const std::size_t extra[] = {1000, 5000, 10000};
  std::vector<double> xs, ys;
  std::printf("process route, median of %d runs per size:\n", runs);
  for (std::size_t n : extra) {
    if (!sleepers.Resize(n)) return 2;
    ::usleep(200'000);
    const int procs = CountProcesses();
    plugin.Once("/performance/process", false);  // warm
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) t.push_back(plugin.Once("/performance/process", false).ms);
    xs.push_back(procs);
    ys.push_back(Median(t));
    std::printf("  %6d processes  %9.2f ms\n", procs, ys.back());
  }
  const double k = static_cast<double>(xs.size());
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (std::size_t i = 0; i < xs.size(); ++i) {
    sx += xs[i];
    sy += ys[i];
    sxx += xs[i] * xs[i];
    sxy += xs[i] * ys[i];
  }
  const double slope_ms = (k * sxy - sx * sy) / (k * sxx - sx * sx);
  const double base = (sy - slope_ms * sx) / k;
  const double us = slope_ms * 1000;
  std::printf("  fit: %.2f ms + %.2f us per process (goal <= 40 us) %s\n", base, us,
              us <= 40 ? "met" : "NOT MET");
  return 0;
}

// The number after "key": in the first object of `json` after `from`.
long long NumberAfter(const std::string& json, std::size_t from, const std::string& key) {
  std::size_t at = json.find("\"" + key + "\": ", from);
  if (at == std::string::npos) return -1;
  return std::atoll(json.c_str() + at + key.size() + 4);
}

int NetworkRate(Plugin& plugin, int runs) {
  if (::geteuid() != 0 || ::unshare(CLONE_NEWNET) != 0) {
    std::printf("netrate: skipped: needs root (a network namespace and a raw socket)\n");
    return 0;
  }
  const char* ifname = "ratebench0";
  if (std::system("ip link add ratebench0 type veth peer name ratebench1 && "
                  "ip link set ratebench0 mtu 65535 && ip link set ratebench1 mtu 65535 && "
                  "ip link set ratebench0 up && ip link set ratebench1 up") != 0) {
    std::printf("netrate: skipped: cannot add a veth pair (ip link)\n");
    return 0;
  }
  int s = ::socket(AF_PACKET, SOCK_RAW, htons(0x88B5));
  sockaddr_ll addr{};
  addr.sll_family = AF_PACKET;
  addr.sll_protocol = htons(0x88B5);
  addr.sll_ifindex = static_cast<int>(::if_nametoindex(ifname));
  if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::perror("raw socket");
    return 2;
  }
  // 20,000-byte frames every millisecond: 20,000,000 bytes per second, on a
  // fixed schedule (a late frame is sent at once, so no interval loses any).
  constexpr std::size_t kFrame = 20000;
  constexpr std::int64_t kPeriodNs = 1'000'000;
  constexpr double kRate = 1e9 * kFrame / kPeriodNs;
  std::atomic<bool> stop{false};
  // How late the sender fell behind its schedule at worst: a sender held
  // off the processor sends less than the rate for a while.
  std::atomic<std::int64_t> late_ns{0};
  std::thread sender([&] {
    // Real-time priority, so that a busy machine does not hold it off; it
    // sleeps between frames, so the kernel never throttles it.
    sched_param prio{};
    prio.sched_priority = 50;
    (void)::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &prio);
    static unsigned char frame[kFrame] = {};
    std::memset(frame, 0xff, 6);  // broadcast
    frame[12] = 0x88;
    frame[13] = 0xB5;
    const std::int64_t t0 = NowNs();
    for (std::int64_t k = 0; !stop.load(std::memory_order_relaxed); ++k) {
      const std::int64_t due = t0 + k * kPeriodNs;
      const timespec at{static_cast<time_t>(due / 1'000'000'000), static_cast<long>(due % 1'000'000'000)};
      while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
      }
      const std::int64_t now = NowNs();
      if (now - due > late_ns.load(std::memory_order_relaxed))
        late_ns.store(now - due, std::memory_order_relaxed);
      (void)::send(s, frame, sizeof frame, 0);
    }
  });
  ::usleep(300'000);
  Sleepers sleepers;
  std::printf("network rate against %.0f bytes/s sent, %d runs per case:\n", kRate, runs);
  int status = 0;
  for (std::size_t n : {std::size_t{5000}, std::size_t{20000}}) {
    if (!sleepers.Resize(n)) {
      status = 2;
      break;
    }
    ::usleep(200'000);
    const int procs = CountProcesses();
    for (const char* path : {"/performance/network", "/performance/collection"}) {
      double worst = 0;
      std::vector<double> ms;
      late_ns = 0;
      for (int i = 0; i < runs; ++i) {
        Run r = plugin.Once(path, true);
        ms.push_back(r.ms);
        std::size_t at = r.out.find(std::string("\"name\": \"") + ifname + "\"");
        long long got = at == std::string::npos ? -1 : NumberAfter(r.out, at, "transmittedBytesPerSec");
        const double err = (static_cast<double>(got) - kRate) / kRate * 100;
        if (std::abs(err) > std::abs(worst)) worst = err;
      }
      std::printf("  %6d processes  %-24s worst error %+6.2f %% (goal within 2 %%) %s; "
                  "median run %.0f ms; sender at worst %.2f ms late\n",
                  procs, path, worst, std::abs(worst) <= 2 ? "met" : "NOT MET", Median(ms),
                  static_cast<double>(late_ns.load()) / 1e6);
    }
  }
  stop = true;
  sender.join();
  ::close(s);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  std::string exe = PERFPLUGIN_BINARY;
  int runs = 9;
  std::string mode;
  bool bad = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--plugin" && i + 1 < argc) {
      exe = argv[++i];
    } else if (a == "-n" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (mode.empty() && (a == "memory" || a == "fit" || a == "netrate")) {
      mode = a;
    } else {
      bad = true;
    }
  }
  if (bad || mode.empty()) {
    std::fprintf(stderr, "usage: %s [--plugin PATH] [-n RUNS] memory|fit|netrate\n", argv[0]);
    return 2;
  }
  // Each run starts in the scratch directory: a relative path is taken from
  // here, before anything starts.
  std::error_code ec;
  exe = std::filesystem::absolute(exe, ec).string();
  if (ec || !std::filesystem::is_regular_file(exe, ec) || ::access(exe.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "no executable plugin at %s\n", exe.c_str());
    return 2;
  }
  WatchEndingSignals();
  Plugin plugin(exe);
  if (mode == "memory") return MemoryRoute(plugin, runs);
  if (mode == "fit") return ProcessFit(plugin, runs);
  return NetworkRate(plugin, runs);
}
