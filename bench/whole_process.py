#!/usr/bin/python3
"""Whole-process comparison of the plugin, run by hand (not by scripts/test).

Runs, alternately and N times each in one run: an empty statically linked
program, the plugin on every route, and psutil_oneshot.py (the one-shot
psutil equivalent, same 250 ms window) on every metric route and the whole
collection. Prints the median wall time of each, the ratios the goals set,
and the peak resident memory of the whole collection, and says which goals
are not met.

Usage: bench/whole_process.py [--build DIR] [-n N]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
WINDOW = 0.25
CONFIG = """{
   "pluginPath": {
      "performanceCollection": "/performance/collection",
      "processorIndex": "/performance/processor/{index}"
   }
}
"""
ROUTES = {
    "memory": "/performance/memory",
    "processor": "/performance/processor",
    "storage": "/performance/storage",
    "network": "/performance/network",
    "process": "/performance/process",
    "collection": "/performance/collection",
    "processor-index": "/performance/processor/0",
}


def run_measured(argv, stdin, cwd):
    t0 = time.perf_counter()
    pid = os.fork()
    if pid == 0:
        os.chdir(cwd)
        r, w = os.pipe()
        os.write(w, stdin)
        os.close(w)
        os.dup2(r, 0)
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, 1)
        try:
            os.execv(argv[0], argv)
        finally:
            os._exit(127)
    _, status, usage = os.wait4(pid, 0)
    wall = time.perf_counter() - t0
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("%s exited with %d" % (argv, os.waitstatus_to_exitcode(status)))
    return wall, usage.ru_maxrss


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("-n", type=int, default=15)
    a = ap.parse_args()

    plugin = os.path.join(a.build, "main", "performance_agent_plugin")
    empty = os.path.join(a.build, "bench", "empty_static")
    oneshot = os.path.join(HERE, "psutil_oneshot.py")
    for f in (plugin, empty):
        if not os.access(f, os.X_OK):
            sys.exit("missing %s: build first (cmake --build %s)" % (f, a.build))

    work = tempfile.mkdtemp(prefix="whole_process.")
    with open(os.path.join(work, "performance_agent_plugin_cfg.json"), "w") as f:
        f.write(CONFIG)
    # Check each answer once before timing.
    for name, path in ROUTES.items():
        out = subprocess.run([plugin], input=("GET %s HTTP/1.1\r\n\r\n" % path).encode(),
                             capture_output=True, cwd=work).stdout
        if not out.startswith(b"HTTP/1.1 200 OK\r\n"):
            sys.exit("route %s did not answer 200:\n%s" % (path, out[:400].decode(errors="replace")))

    subjects = [("empty static program", [empty], b"")]
    for name, path in ROUTES.items():
        subjects.append(("plugin " + name, [plugin],
                         ("GET %s HTTP/1.1\r\n\r\n" % path).encode()))
    for name in ("memory", "processor", "storage", "network", "process", "collection"):
        subjects.append(("psutil " + name, ["/usr/bin/python3", oneshot, name], b""))

    times = {s[0]: [] for s in subjects}
    rss = {s[0]: [] for s in subjects}
    for i in range(a.n):
        order = subjects if i % 2 == 0 else list(reversed(subjects))
        for label, argv, stdin in order:
            wall, peak = run_measured(argv, stdin, work)
            times[label].append(wall)
            rss[label].append(peak)
    shutil.rmtree(work, ignore_errors=True)

    med = {k: statistics.median(v) for k, v in times.items()}
    print("medians of %d alternating runs (wall time, ms; peak RSS, KB):" % a.n)
    for label, _, _ in subjects:
        print("  %-24s %9.2f ms  %8d KB" % (label, med[label] * 1000, max(rss[label])))

    failed = []
    print("\ngoals:")
    r = med["plugin processor-index"] / med["empty static program"]
    ok = r <= 2
    print("  processor-index route / empty static program: %.2fx (goal <= 2x) %s"
          % (r, "met" if ok else "NOT MET"))
    if not ok:
        failed.append("processor-index vs empty")
    d = (med["plugin collection"] - med["plugin memory"]) * 1000
    ok = d <= 10
    print("  collection - memory route: %+.2f ms (goal <= 10 ms) %s" % (d, "met" if ok else "NOT MET"))
    if not ok:
        failed.append("collection vs memory")
    for name in ("memory", "processor", "storage", "network", "process", "collection"):
        mine = med["plugin " + name] - WINDOW
        theirs = med["psutil " + name] - WINDOW
        ratio = mine / theirs if theirs > 0 else float("inf")
        ok = ratio <= 0.2
        print("  %-10s beyond the window: plugin %7.2f ms, psutil %7.2f ms, ratio %.3f "
              "(goal <= 0.2) %s" % (name, mine * 1000, theirs * 1000, ratio,
                                    "met" if ok else "NOT MET"))
        if not ok:
            failed.append(name + " vs psutil")
    peak = max(rss["plugin collection"]) / 1000
    ok = peak <= 10
    print("  peak RSS of the whole collection: %.2f MB (goal <= 10 MB) %s"
          % (peak, "met" if ok else "NOT MET"))
    if not ok:
        failed.append("peak RSS")
    print("\nnot met: " + (", ".join(failed) if failed else "none"))


if __name__ == "__main__":
    main()
