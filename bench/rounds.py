#!/usr/bin/env python3
"""Side-by-side timing in alternating rounds.

    rounds.py [--rounds 7] [--ref NAME] [--prepare CMD] [--goal 'TEXT :: EXPR']...
              [--json FILE] [--title TEXT] NAME CMD [NAME CMD ...]

Each round runs every tool once, in turn (the order rotates from round to
round), so a burst of other work on the machine lands on one round of every
tool rather than on all runs of one tool. Before each run the prepare
command runs (with $TOOL set to the tool's name) and the machine is given
time to go idle: the run starts once the one-minute load is below
--idle-load (1.0), or after --idle-timeout seconds (120) with a note.

Prints per tool the median wall time, CPU seconds (user + system, the whole
process tree) and peak resident memory (largest process of the tree), each
with its spread (min-max), the load at the starts, and the ratio to the
reference tool. Each --goal is a Python expression over the medians
wall[NAME], cpu[NAME], rss_mib[NAME] (and min/max); the bench prints
whether it holds.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time


def load1():
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


def wait_idle(limit, timeout):
    start = time.monotonic()
    while True:
        load = load1()
        if load < limit:
            return load, True
        if time.monotonic() - start > timeout:
            return load, False
        time.sleep(2)


def run(cmd, scratch):
    # GNU time measures the tree: a child forked from this (larger) Python
    # process would carry Python's resident size into its peak.
    t0 = time.monotonic()
    proc = subprocess.run(["/usr/bin/time", "-f", "%e %U %S %M", "-o", scratch, "bash", "-c", cmd],
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    wall = time.monotonic() - t0
    with open(scratch) as f:
        last = f.read().strip().splitlines()[-1].split()
    _, user, system, rss_kib = (float(x) for x in last[-4:])
    return wall, user + system, rss_kib / 1024.0, proc.returncode, proc.stderr.decode(errors="replace")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=7)
    ap.add_argument("--ref")
    ap.add_argument("--prepare", default="")
    ap.add_argument("--goal", action="append", default=[])
    ap.add_argument("--json")
    ap.add_argument("--title", default="")
    ap.add_argument("--idle-load", type=float, default=float(os.environ.get("BENCH_IDLE_LOAD", "1.0")))
    ap.add_argument("--idle-timeout", type=float, default=float(os.environ.get("BENCH_IDLE_TIMEOUT", "120")))
    ap.add_argument("tools", nargs="+")
    a = ap.parse_args()
    if len(a.tools) % 2:
        ap.error("tools come as NAME CMD pairs")
    tools = [(a.tools[i], a.tools[i + 1]) for i in range(0, len(a.tools), 2)]
    names = [n for n, _ in tools]
    ref = a.ref or names[0]
    runs = {n: [] for n in names}
    not_idle = 0
    scratch = tempfile.mkstemp(prefix="rounds-time.")[1]
    if a.title:
        print(a.title, flush=True)
    for r in range(a.rounds):
        order = tools[r % len(tools):] + tools[: r % len(tools)]
        for name, cmd in order:
            if a.prepare:
                subprocess.run(["bash", "-c", a.prepare], check=True, env=dict(os.environ, TOOL=name))
            load, idle = wait_idle(a.idle_load, a.idle_timeout)
            if not idle:
                not_idle += 1
                print(f"  note: load {load:.2f} still >= {a.idle_load} after {a.idle_timeout:.0f} s; "
                      f"round {r + 1} {name} runs anyway", flush=True)
            wall, cpu, rss, code, err = run(cmd, scratch)
            if code != 0:
                print(f"  {name} exited {code} in round {r + 1}: {err.strip()[-300:]}", flush=True)
            runs[name].append({"wall": wall, "cpu": cpu, "rss_mib": rss, "load": load, "exit": code})

    os.unlink(scratch)
    med = {k: {n: statistics.median(x[k] for x in runs[n]) for n in names} for k in ("wall", "cpu", "rss_mib")}
    print(f"  medians of {a.rounds} alternating rounds; spread = min-max; ratio = tool / {ref}")
    print(f"  {'tool':<22} {'wall s':>8} {'spread':>13} {'cpu s':>7} {'spread':>13} {'rss MiB':>8} "
          f"{'load at start':>14} {'wall/ref':>8} {'cpu/ref':>7} {'rss/ref':>7}")
    for n in names:
        w = [x["wall"] for x in runs[n]]
        c = [x["cpu"] for x in runs[n]]
        loads = [x["load"] for x in runs[n]]
        print(f"  {n:<22} {med['wall'][n]:8.3f} {min(w):6.3f}-{max(w):<6.3f} {med['cpu'][n]:7.2f} "
              f"{min(c):6.2f}-{max(c):<6.2f} {med['rss_mib'][n]:8.1f} {statistics.median(loads):6.2f} "
              f"(max {max(loads):.2f}) {med['wall'][n] / med['wall'][ref]:8.3f} "
              f"{med['cpu'][n] / max(med['cpu'][ref], 1e-9):7.2f} {med['rss_mib'][n] / med['rss_mib'][ref]:7.2f}")
    if not_idle:
        print(f"  {not_idle} of {a.rounds * len(names)} runs started on a busy machine (load >= {a.idle_load}): "
              "the figures are not clean")
    env = {"wall": med["wall"], "cpu": med["cpu"], "rss_mib": med["rss_mib"], "min": min, "max": max}
    results = []
    for g in a.goal:
        text, expr = g.split(" :: ", 1) if " :: " in g else (g, g)
        held = bool(eval(expr, {"__builtins__": {}}, env))
        results.append({"goal": text, "holds": held})
        print(f"  goal {'HOLDS' if held else 'MISSED'}: {text}")
    if a.json:
        with open(a.json, "w") as f:
            json.dump({"runs": runs, "medians": med, "goals": results, "not_idle": not_idle}, f, indent=1)


if __name__ == "__main__":
    main()
