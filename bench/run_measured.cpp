// Runs one program once and reports its wall time and its peak resident
// memory, for whole_process.py.
//
//   run_measured [--hwm] <stdin file> <program> [argument ...]
//
// Prints "<wall ns> <peak RSS KB> <exit status>" on standard output; the
// program's standard input is the file, its standard output is discarded.
//
// The peak: a child's ru_maxrss (from wait4) starts from the resident size of
// the process it was forked from, carried across exec, so a program forked
// from a Python interpreter "peaks" at the interpreter's ~10 MB. Without
// --hwm the figure is that ru_maxrss, taken from this small static launcher
// (a few hundred KB carried). With --hwm the program is traced and stopped
// once as it exits, and the figure is the VmHWM of its own address space, read
// from /proc before that is released: nothing carried. The stops cost time,
// so --hwm runs are for memory only. Plain C calls only, to keep the launcher
// small.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace {

// VmHWM of `pid` in KB, or -1.
long ReadHwm(pid_t pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid));
  FILE* f = fopen(path, "r");
  if (f == nullptr) return -1;
  char line[256];
  long kb = -1;
  while (fgets(line, sizeof line, f) != nullptr) {
    if (strncmp(line, "VmHWM:", 6) == 0) {
      kb = strtol(line + 6, nullptr, 10);
      break;
    }
  }
  fclose(f);
  return kb;
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  bool hwm = false;
  if (argc > 1 && strcmp(argv[1], "--hwm") == 0) {
    hwm = true;
    first = 2;
  }
  if (argc < first + 2) {
    fprintf(stderr, "usage: %s [--hwm] <stdin file> <program> [argument ...]\n", argv[0]);
    return 2;
  }
  const char* in = argv[first];
  char** prog = argv + first + 1;
  int in_fd = open(in, O_RDONLY);
  int out_fd = open("/dev/null", O_WRONLY);
  if (in_fd < 0 || out_fd < 0) {
    fprintf(stderr, "cannot open %s or /dev/null\n", in);
    return 2;
  }

  timespec t0{};
  timespec t1{};
  clock_gettime(CLOCK_MONOTONIC, &t0);
  pid_t pid = vfork();
  if (pid == 0) {
    dup2(in_fd, 0);
    dup2(out_fd, 1);
    if (hwm) ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    execve(prog[0], prog, environ);
    _exit(127);
  }
  if (pid < 0) return 2;

  long peak = -1;
  int status = 0;
  rusage usage{};
  if (hwm) {
    // Stopped at exec: ask for a stop at exit, then pass every other stop on.
    for (;;) {
      if (waitpid(pid, &status, 0) != pid) return 2;
      if (!WIFSTOPPED(status)) break;
      int sig = 0;
      if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
        peak = ReadHwm(pid);
      } else if (WSTOPSIG(status) == SIGTRAP && peak < 0) {
        ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL);
      } else {
        sig = WSTOPSIG(status);
      }
      ptrace(PTRACE_CONT, pid, nullptr, sig);
    }
    getrusage(RUSAGE_CHILDREN, &usage);
  } else {
    if (wait4(pid, &status, 0, &usage) != pid) return 2;
    peak = usage.ru_maxrss;
  }
  clock_gettime(CLOCK_MONOTONIC, &t1);
  long long ns = (t1.tv_sec - t0.tv_sec) * 1000000000LL + (t1.tv_nsec - t0.tv_nsec);
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  printf("%lld %ld %d\n", ns, peak, code);
  return 0;
}
