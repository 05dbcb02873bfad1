#!/usr/bin/python3
"""One-shot equivalent of one plugin route, for whole_process.py.

Reads the same figures the plugin answers with (memory, processors and
cores, disks and partitions, network interfaces, processes, or all five),
with the same 250 ms sampling window for every rate (one shared window for
"collection"), and writes them to standard output as indented JSON.
Usage: psutil_oneshot.py memory|processor|storage|network|process|collection
"""
import json
import os
import sys
import time

import psutil

WINDOW = 0.25


def first_reading(kinds):
    r = {}
    if "memory" in kinds:
        r["swap"] = psutil.swap_memory()
        r["vmstat"] = vmstat()
    if "processor" in kinds:
        r["cpu"] = psutil.cpu_times(percpu=True)
        r["cpu_total"] = psutil.cpu_times()
    if "storage" in kinds:
        r["disk"] = psutil.disk_io_counters(perdisk=True)
    if "network" in kinds:
        r["net"] = psutil.net_io_counters(pernic=True)
    if "process" in kinds:
        procs = []
        for p in psutil.process_iter():
            try:
                p.cpu_percent(None)
                procs.append(p)
            except psutil.Error:
                pass
        r["procs"] = procs
    return r


def percents(before, after):
    d = {f: getattr(after, f) - getattr(before, f) for f in after._fields}
    total = sum(max(v, 0) for v in d.values()) or 1
    idle = d.get("idle", 0) + d.get("iowait", 0)
    return {
        "percentUserTime": 100 * (d["user"] + d["nice"]) / total,
        "percentSystemTime": 100 * d["system"] / total,
        "percentInterruptTime": 100 * d["irq"] / total,
        "percentIdleTime": 100 * idle / total,
        "percentUtil": 100 - 100 * idle / total,
    }


def stamp(rec):
    rec["createTimeUTC"] = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())
    rec["createdBy"] = "/agent/plugin/performance"
    return rec


def vmstat():
    with open("/proc/vmstat") as f:
        return {k: int(v) for k, v in (line.split() for line in f)}


def meminfo():
    with open("/proc/meminfo") as f:
        return {line.split(":")[0]: int(line.split()[1]) * 1024 for line in f}


def memory(r, dt):
    vm = psutil.virtual_memory()
    sw = psutil.swap_memory()
    mi = meminfo()
    vs = vmstat()
    faults = (vs["pgmajfault"] + vs["pswpout"]) - (r["vmstat"]["pgmajfault"] + r["vmstat"]["pswpout"])
    return stamp({
        "type": "memory",
        "physicalTotalBytes": vm.total,
        "physicalInUseBytes": vm.total - vm.available,
        "physicalAvailableBytes": vm.available,
        "virtualTotalBytes": vm.total + sw.total,
        "virtualInUseBytes": vm.total + sw.total - vm.available - sw.free,
        "virtualAvailableBytes": vm.available + sw.free,
        "swapinPerSecondBytes": int((sw.sin - r["swap"].sin) / dt),
        "swapoutPerSecondBytes": int((sw.sout - r["swap"].sout) / dt),
        "percentCommittedInUseBytes": min(100, 100 * mi["Committed_AS"] // mi["CommitLimit"]),
        "committedBytes": mi["Committed_AS"],
        "poolNonPagedBytes": mi.get("SUnreclaim", 0),
        "pagesPerSecondBytes": int(faults / dt),
        "pagesOutputPerSec": int((vs["pswpout"] - r["vmstat"]["pswpout"]) / dt),
    })


def processor(r, dt):
    after = psutil.cpu_times(percpu=True)
    cores = []
    for i, (b, a) in enumerate(zip(r["cpu"], after)):
        cores.append(stamp({"index": i, "name": "core%d" % i, "metric": percents(b, a)}))
    freq = psutil.cpu_freq()
    total = percents(r["cpu_total"], psutil.cpu_times())
    total["frequencyMHz"] = freq.current if freq else 0
    return stamp({"type": "processors", "cpus": [stamp({
        "index": 0, "numOfCores": len(cores), "metric": total, "cores": cores,
        "processorQueueLength": max(0, os.getloadavg()[0] - len(cores))})]})


def storage(r, dt):
    after = psutil.disk_io_counters(perdisk=True)
    disks = []
    for name, a in sorted(after.items()):
        b = r["disk"].get(name, a)
        disks.append(stamp({"name": name, "metric": {
            "readCompleted": int((a.read_count - b.read_count) / dt),
            "writeCompleted": int((a.write_count - b.write_count) / dt),
            "readTimeMs": a.read_time - b.read_time,
            "writeTimeMs": a.write_time - b.write_time,
            "diskTimeTotal": min(100.0, 100 * (a.busy_time - b.busy_time) / 1000 / dt),
        }}))
    partitions = []
    for p in psutil.disk_partitions(all=False):
        try:
            u = psutil.disk_usage(p.mountpoint)
        except OSError:
            continue
        partitions.append(stamp({"name": p.mountpoint, "mounted": True, "metric": {
            "freeSpaceBytes": u.free, "usedSpaceBytes": u.used, "totalSpaceBytes": u.total}}))
    return stamp({"type": "storages", "storages": disks, "partitions": partitions})


def network(r, dt):
    after = psutil.net_io_counters(pernic=True)
    ifaces = []
    for i, (name, a) in enumerate(sorted(after.items())):
        if name == "lo":
            continue
        b = r["net"].get(name, a)
        rx = int((a.bytes_recv - b.bytes_recv) / dt)
        tx = int((a.bytes_sent - b.bytes_sent) / dt)
        ifaces.append(stamp({"index": i, "name": name, "receivedBytes": a.bytes_recv,
                             "transmittedBytes": a.bytes_sent, "receivedBytesPerSec": rx,
                             "transmittedBytesPerSec": tx, "totalBytesPerSec": rx + tx}))
    return stamp({"type": "network", "interface": ifaces})


def process(r, dt):
    out = []
    for i, p in enumerate(r["procs"]):
        try:
            with p.oneshot():
                mem = p.memory_full_info()
                try:
                    fds = p.num_fds()
                except psutil.Error:
                    fds = 0
                out.append({"index": i, "name": p.name(), "processID": p.pid,
                            "percentCPUUsage": p.cpu_percent(None), "handleCount": fds,
                            "threadCount": p.num_threads(), "privateBytes": mem.uss,
                            "userName": p.username()})
        except (psutil.Error, KeyError):
            continue
    return stamp({"type": "processes", "processes": out})


KINDS = {"memory": memory, "processor": processor, "storage": storage,
         "network": network, "process": process}


def main():
    what = sys.argv[1]
    kinds = list(KINDS) if what == "collection" else [what]
    t0 = time.monotonic()
    r = first_reading(kinds)
    time.sleep(max(0.0, WINDOW - (time.monotonic() - t0)))
    dt = time.monotonic() - t0
    answer = {k: KINDS[k](r, dt) for k in kinds}
    if what != "collection":
        answer = answer[what]
    sys.stdout.write(json.dumps(answer, indent=3) + "\n")


if __name__ == "__main__":
    main()
