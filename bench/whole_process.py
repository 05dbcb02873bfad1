#!/usr/bin/python3
"""Whole-process comparison of the plugin, run by hand (not by scripts/test).

Runs, alternately and N times each in one run: an empty statically linked
program, the plugin on every route, and psutil_oneshot.py (the one-shot
psutil equivalent, same 250 ms window) on every metric route and the whole
collection. Prints the median wall time of each, the ratios the goals set,
and the peak resident memory of each, and says which goals are not met.

Every run goes through the small static launcher run_measured (bench/),
which starts and times it. Times come from plain runs. Peaks come from a few
more runs (--hwm) in which the launcher reads the program's own VmHWM as it
exits: a child's ru_maxrss starts from its parent's resident size, so taken
from a child of this interpreter it would show ~10 MB for an empty program.

Usage: bench/whole_process.py [--build DIR] [-n N] [--peak-runs M]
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


def run_measured(launcher, argv, stdin_file, cwd, hwm=False):
    """Wall time (s) and peak resident memory (KB) of one run of argv."""
    cmd = [launcher] + (["--hwm"] if hwm else []) + [stdin_file] + argv
    r = subprocess.run(cmd, cwd=cwd, capture_output=True)
    fields = r.stdout.split()
    if r.returncode != 0 or len(fields) != 3:
        sys.exit("%s failed: %s" % (cmd, r.stderr.decode(errors="replace")))
    ns, kb, code = (int(f) for f in fields)
    if code != 0:
        sys.exit("%s exited with %d" % (argv, code))
    return ns / 1e9, kb


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("-n", type=int, default=15)
    ap.add_argument("--peak-runs", type=int, default=5)
    a = ap.parse_args()

    plugin = os.path.join(a.build, "main", "performance_agent_plugin")
    empty = os.path.join(a.build, "bench", "empty_static")
    launcher = os.path.join(a.build, "bench", "run_measured")
    oneshot = os.path.join(HERE, "psutil_oneshot.py")
    for f in (plugin, empty, launcher):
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

    # Standard input of each run: the request, or nothing.
    nothing = os.path.join(work, "nothing")
    open(nothing, "wb").close()
    subjects = [("empty static program", [empty], nothing)]
    for name, path in ROUTES.items():
        request = os.path.join(work, "request." + name)
        with open(request, "wb") as f:
            f.write(("GET %s HTTP/1.1\r\n\r\n" % path).encode())
        subjects.append(("plugin " + name, [plugin], request))
    for name in ("memory", "processor", "storage", "network", "process", "collection"):
        subjects.append(("psutil " + name, ["/usr/bin/python3", oneshot, name], nothing))

    times = {s[0]: [] for s in subjects}
    rss = {s[0]: [] for s in subjects}
    for i in range(a.n):
        order = subjects if i % 2 == 0 else list(reversed(subjects))
        for label, argv, stdin in order:
            wall, _ = run_measured(launcher, argv, stdin, work)
            times[label].append(wall)
    for i in range(a.peak_runs):
        for label, argv, stdin in subjects:
            _, peak = run_measured(launcher, argv, stdin, work, hwm=True)
            rss[label].append(peak)
    shutil.rmtree(work, ignore_errors=True)

    med = {k: statistics.median(v) for k, v in times.items()}
    print("medians of %d alternating runs (wall time, ms); highest VmHWM of %d runs (KB):"
          % (a.n, a.peak_runs))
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
    peak = max(rss["plugin collection"]) * 1024 / 1e6  # KiB to decimal MB
    ok = peak <= 10
    print("  peak RSS of the whole collection: %.2f MB (goal <= 10 MB) %s"
          % (peak, "met" if ok else "NOT MET"))
    print("  (the empty static program's own peak: %d KB)" % max(rss["empty static program"]))
    if not ok:
        failed.append("peak RSS")
    print("\nnot met: " + (", ".join(failed) if failed else "none"))


if __name__ == "__main__":
    main()
