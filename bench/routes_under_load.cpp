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
// The sleeping processes are forked from this program and only pause; they
// are killed by their ids before it exits.
#include <arpa/inet.h>
#include <fcntl.h>
#include <pthread.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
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
#include <string>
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

// Sleeping children, killed by their ids.
class Sleepers {
 public:
  ~Sleepers() { Resize(0); }
  // Forks or kills children until there are `n`.
  bool Resize(std::size_t n) {
    while (pids_.size() < n) {
      pid_t p = ::fork();
      if (p < 0) {
        std::perror("fork");
        return false;
      }
      if (p == 0) {
        for (;;) ::pause();
      }
      pids_.push_back(p);
    }
    while (pids_.size() > n) {
      pid_t p = pids_.back();
      pids_.pop_back();
      ::kill(p, SIGKILL);
      ::waitpid(p, nullptr, 0);
    }
    return true;
  }

 private:
  std::vector<pid_t> pids_;
};

struct Run {
  double ms = 0;
  std::string out;
};

class Plugin {
 public:
  explicit Plugin(std::string exe) : exe_(std::move(exe)) {
    char tmpl[] = "/tmp/routes_under_load.XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    std::ofstream(dir_ + "/performance_agent_plugin_cfg.json") << kConfig;
  }
  ~Plugin() { std::filesystem::remove_all(dir_); }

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
    char* argv[] = {exe_.data(), nullptr};
    Run r;
    const std::int64_t t0 = NowNs();
    pid_t pid = -1;
    if (posix_spawn(&pid, exe_.c_str(), &fa, nullptr, argv, environ) != 0) {
      std::perror("posix_spawn");
      std::exit(2);
    }
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    ::close(in);
    char buf[65536];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) {
      if (keep || r.out.size() < 64) r.out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    ::waitpid(pid, nullptr, 0);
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
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--plugin" && i + 1 < argc) {
      exe = argv[++i];
    } else if (a == "-n" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else {
      mode = a;
    }
  }
  Plugin plugin(exe);
  if (mode == "memory") return MemoryRoute(plugin, runs);
  if (mode == "fit") return ProcessFit(plugin, runs);
  if (mode == "netrate") return NetworkRate(plugin, runs);
  std::fprintf(stderr, "usage: %s [--plugin PATH] [-n RUNS] memory|fit|netrate\n", argv[0]);
  return 2;
}
