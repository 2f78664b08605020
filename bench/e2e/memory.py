#!/usr/bin/python3
"""Where Kelmora's resident memory lies, started as bench/e2e/run.py starts it.

Each round starts the workspace window on a private X server with a fresh HOME, waits until
it has been idle for a while (and, with --cat, until a `cat` of a 20 MB file has settled),
then reads /proc/PID/smaps of the main process and prints its resident memory by mapping:
anonymous memory (the heap, other anonymous mappings) and each mapped file (the program,
each library), split into private dirty, private clean and shared pages. The terminal's
other processes (the corrections bridge) are listed by their totals. Run by hand when
resident memory grows; never part of the tests.

Usage: bench/e2e/memory.py [--rounds N] [--idle SECONDS] [--cat] [--top N] [--kelmora PATH]
"""

import argparse
import collections
import os
import re
import shutil
import statistics
import sys
import tempfile
import time

import run as e2e

MAPPING = re.compile(r"^[0-9a-f]+-[0-9a-f]+ (\S+) \S+ \S+ \S+\s*(.*)$")


def mappings(pid):
    """Resident kB by (name, permissions) and kind of page."""
    table = collections.defaultdict(collections.Counter)
    key = None
    for line in e2e.read_proc(f"/proc/{pid}/smaps").splitlines():
        match = MAPPING.match(line)
        if match:
            path = match.group(2).strip()
            key = (os.path.basename(path) if path.startswith("/") else path or "[anon]",
                   match.group(1))
            continue
        field, _, value = line.partition(":")
        if key and field in ("Rss", "Private_Dirty", "Private_Clean", "Shared_Clean",
                             "Shared_Dirty"):
            table[key][field] += int(value.split()[0])
    return table


def resident_kb(pid):
    for line in e2e.read_proc(f"/proc/{pid}/status").splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return 0


def measure(kelmora, probe, display, work, idle, cat, big_file):
    home, driver = e2e.launch(kelmora, probe, display, work, blink=not cat)
    pid = driver.values["pid"]
    try:
        time.sleep(idle)
        if cat:
            e2e.run_command(driver, work, f"cat {big_file}", "cat")
        others = {}
        for p in e2e.terminal_processes(pid):
            if p != pid:
                name = e2e.read_proc(f"/proc/{p}/comm").strip()
                others[name] = others.get(name, 0) + resident_kb(p)
        return resident_kb(pid), mappings(pid), others
    finally:
        e2e.close(home, driver)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--idle", type=float, default=3.0)
    parser.add_argument("--cat", action="store_true")
    parser.add_argument("--top", type=int, default=20)
    parser.add_argument("--kelmora",
                        default=os.path.join(e2e.ROOT, "build", "bench", "app", "kelmora"))
    args = parser.parse_args()
    if not os.access(args.kelmora, os.X_OK):
        raise SystemExit(f"no kelmora binary at {args.kelmora} (build it first)")
    e2e.ensure_packages(e2e.PROBE_PACKAGES + ["xvfb"])
    work = tempfile.mkdtemp(prefix="kelmora-memory-")
    server = None
    try:
        probe = e2e.build_probe(work)
        big_file = os.path.join(work, "big.txt")
        with open(big_file, "w") as f:
            line = "the quick brown fox jumps over the lazy dog 0123456789 " * 2 + "\n"
            f.write(line * (20 * 1024 * 1024 // len(line)))
        server, display = e2e.start_display()
        totals, tables, others = [], [], []
        for round_index in range(args.rounds):
            e2e.log(f"round {round_index + 1}")
            total, table, rest = measure(args.kelmora, probe, display, work, args.idle,
                                         args.cat, big_file)
            totals.append(total)
            tables.append(table)
            others.append(rest)
        report(totals, tables, others, args.top)
    finally:
        if server:
            server.kill()
        shutil.rmtree(work, ignore_errors=True)


def report(totals, tables, others, top):
    mb = lambda kb: kb / 1024  # noqa: E731
    print("main process resident MB: " + ", ".join(f"{mb(t):.1f}" for t in totals)
          + f" (median {mb(statistics.median(totals)):.1f})")
    for rest in others:
        if rest:
            print("  other processes: " + ", ".join(f"{n} {mb(kb):.1f}" for n, kb in rest.items()))
    # The median round's table, largest mappings first.
    table = tables[sorted(range(len(totals)), key=lambda i: totals[i])[len(totals) // 2]]
    print(f"\n{'mapping':<36}{'perm':>6}{'rss':>9}{'priv dirty':>12}{'priv clean':>12}"
          f"{'shared':>9}  (MB)")
    rows = sorted(table.items(), key=lambda kv: -kv[1]["Rss"])[:top]
    for (name, perm), c in rows:
        shared = c["Shared_Clean"] + c["Shared_Dirty"]
        print(f"{name[:35]:<36}{perm:>6}{mb(c['Rss']):>9.1f}{mb(c['Private_Dirty']):>12.1f}"
              f"{mb(c['Private_Clean']):>12.1f}{mb(shared):>9.1f}")
    anonymous = sum(c["Rss"] for (name, _), c in table.items() if name.startswith("["))
    print(f"\nanonymous and special mappings {mb(anonymous):.1f} MB, mapped files "
          f"{mb(sum(c['Rss'] for c in table.values()) - anonymous):.1f} MB")


if __name__ == "__main__":
    sys.exit(main())
