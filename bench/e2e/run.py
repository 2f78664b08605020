#!/usr/bin/python3
"""Kelmora on a private X server, against the figures other terminals reached on this machine.

Each round starts Kelmora at a fixed window size and font size, with bash and a fresh HOME,
and measures what a user waits for:

  mapped     from start to the window being mapped
  content    from start to the first drawn frame (the window quiet after its first damage)
  output     from the start of `cat` of a 20 MB file (and of `seq 1 2000000`) to the
             window's last damage, once it has been quiet for 0.3 s
  settle     from the end of that command to the window's last damage
  keystroke  from a key sent to a running `cat` to the window's next damage (median of 15,
             each sent into a window that has been quiet for 100 ms)
  memory     resident memory of the terminal's processes (the terminal and every process it
             started, the shell and what runs in it left out) when idle, and after the `cat`
  idle cpu   share of a core those processes use over 10 seconds, cursor blinking
  wake-ups   how often a second their threads are switched in over those 10 seconds
             (voluntary and forced context switches, all threads)

Kelmora runs as users start it: the workspace window, after a finished onboarding.

Start-up and the idle figures come from a window as users start it (cursor blinking);
settling, memory after output and keystrokes from a second start with a steady cursor,
so that only output damages the window while they are timed.

It prints the medians and ranges and the ratio of Kelmora's median to each peer's (below
1.0: Kelmora is faster or smaller). The peers' figures are the medians recorded below; this
script starts only Kelmora. The probe's libraries are installed with apt when missing. Run
from `make bench`; never part of the tests.

Usage: bench/e2e/run.py [--rounds N] [--kelmora PATH]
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
ROOT = os.path.dirname(os.path.dirname(HERE))
WIDTH, HEIGHT = 1280, 800
FONT_SIZE = 13
PROBE_PACKAGES = ["libxcb-damage0-dev", "libxcb-xtest0-dev", "libxcb-res0-dev"]
# The peers' medians as the tracker recorded them for this machine (1280x800 under Xvfb on
# lavapipe, fresh HOME, five rounds), in this script's units: seconds, MB and percent of a
# core. That run's driver gave xterm and alacritty larger windows, counted two key-map look-ups
# inside each timed keystroke (1 to 7 ms on every terminal) and let alacritty stop blinking
# after 5 s, so these figures are a guide, not a same-run comparison.
RECORDED_PEER_MEDIANS = {
    "xterm": {"mapped": 0.08, "content": 0.09, "output_cat": 10.3, "output_seq": 30.9,
              "settle_cat": 0.022, "settle_seq": 0.043, "keystroke": 0.00097,
              "rss_idle_mb": 10.5, "rss_after_mb": 13, "idle_cpu_pct": 0.40,
              "idle_wakeups": 26},
    "kitty": {"mapped": 0.32, "content": 0.42, "output_cat": 1.21, "output_seq": 3.19,
              "settle_cat": 0.036, "settle_seq": 0.022, "keystroke": 0.0114,
              "rss_idle_mb": 158, "rss_after_mb": 165, "idle_cpu_pct": 4.9,
              "idle_wakeups": 124},
    "alacritty": {"mapped": 0.21, "content": 0.67, "output_cat": 0.84, "output_seq": 1.58,
                  "settle_cat": 0.026, "settle_seq": 0.016, "keystroke": 0.00565,
                  "rss_idle_mb": 120, "rss_after_mb": 150, "idle_cpu_pct": 1.03,
                  "idle_wakeups": 91},
}
METRICS = ["mapped", "content", "output_cat", "output_seq", "settle_cat", "settle_seq",
           "keystroke", "rss_idle_mb", "rss_after_mb", "idle_cpu_pct", "idle_wakeups"]
SHELLS = {"bash", "sh", "dash", "zsh", "fish"}


def log(text):
    print(text, file=sys.stderr, flush=True)


def ensure_packages(packages):
    missing = [p for p in packages
               if subprocess.run(["dpkg", "-s", p], capture_output=True).returncode != 0]
    if not missing:
        return
    log("installing " + " ".join(missing))
    sudo = [] if os.geteuid() == 0 else ["sudo"]
    subprocess.run(sudo + ["apt-get", "install", "-y", "-q"] + missing, check=True,
                   stdout=subprocess.DEVNULL)


def build_probe(work):
    probe = os.path.join(work, "xprobe")
    subprocess.run(["cc", "-O2", "-o", probe, os.path.join(HERE, "xprobe.c"), "-lxcb",
                    "-lxcb-damage", "-lxcb-xtest", "-lxcb-res"], check=True)
    return probe


def lock_holder(number):
    """The process id in a display's lock file, or None."""
    try:
        with open(f"/tmp/.X{number}-lock") as f:
            return int(f.read().strip())
    except (OSError, ValueError):
        return None


def start_display():
    for number in range(90, 140):
        holder = lock_holder(number)
        if holder is not None and os.path.exists(f"/proc/{holder}"):
            continue
        # A socket or lock left by a server that is gone is taken over by the new one.
        server = subprocess.Popen(["Xvfb", f":{number}", "-screen", "0",
                                   f"{WIDTH}x{HEIGHT}x24", "-nolisten", "tcp"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            if server.poll() is not None:
                break
            if lock_holder(number) == server.pid and os.path.exists(f"/tmp/.X11-unix/X{number}"):
                return server, f":{number}"
            time.sleep(0.05)
        server.kill()
        server.wait()
    raise SystemExit("no free X display")


def kelmora_command(kelmora, home, blink):
    """Kelmora as users get it, at the shared font size; `blink` False stops the cursor
    blinking, so that only output damages the window while output is timed."""
    config = os.path.join(home, "cfg", "kelmora")
    os.makedirs(config, exist_ok=True)
    with open(os.path.join(config, "settings.json"), "w") as f:
        f.write('{"terminal": {"font_size": %d, "cursor_blink": %s}}'
                % (FONT_SIZE, "true" if blink else "false"))
    with open(os.path.join(config, "app_settings.json"), "w") as f:
        f.write('{"index": {"enabled": false}}')
    with open(os.path.join(config, "ui_settings.json"), "w") as f:
        f.write('{"onboarding_completed": true, "theme_id": "dark"}')
    return [kelmora]


def terminal_processes(pid):
    """The terminal and the processes it started, without the shells and what runs in
    them: every terminal runs the same bash, and what it costs is the terminal's own."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                name, rest = f.read().rsplit(")", 1)
            children.setdefault(int(rest.split()[1]), []).append(
                (int(entry), name.split("(", 1)[1]))
        except (FileNotFoundError, ProcessLookupError, IndexError):
            pass  # a process that ended meanwhile
    found, stack = [pid], [pid]
    while stack:
        for child, name in children.get(stack.pop(), []):
            if name not in SHELLS:
                found.append(child)
                stack.append(child)
    return found


def read_proc(path):
    try:
        with open(path) as f:
            return f.read()
    except (FileNotFoundError, ProcessLookupError):
        return ""  # a process or thread that ended meanwhile


def process_times(pid):
    total = 0.0
    for p in terminal_processes(pid):
        fields = read_proc(f"/proc/{p}/stat").rsplit(")", 1)[-1].split()
        if len(fields) > 12:
            total += (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    return total


def context_switches(pid):
    total = 0
    for p in terminal_processes(pid):
        try:
            tasks = os.listdir(f"/proc/{p}/task")
        except FileNotFoundError:
            continue
        for task in tasks:
            for line in read_proc(f"/proc/{p}/task/{task}/status").splitlines():
                if line.startswith(("voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:")):
                    total += int(line.split()[1])
    return total


def resident_mb(pid):
    total = 0
    for p in terminal_processes(pid):
        for line in read_proc(f"/proc/{p}/status").splitlines():
            if line.startswith("VmRSS:"):
                total += int(line.split()[1])
    return total / 1024


class Probe:
    def __init__(self, probe, command, env):
        self.process = subprocess.Popen([probe, "--"] + command, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True, env=env)
        self.values = {}
        for _ in range(3):
            key, _, value = self.process.stdout.readline().strip().partition(" ")
            if key == "error" or not key:
                raise RuntimeError(value or "the probe ended")
            self.values[key] = float(value) if key != "pid" else int(value)

    def ask(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        return self.process.stdout.readline().strip()

    def close(self):
        try:
            self.process.stdin.write("quit\n")
            self.process.stdin.close()
        except BrokenPipeError:
            pass
        self.process.wait(timeout=10)


def run_command(probe, work, command, tag):
    """Runs `command` in the terminal and answers how long from its start until the window
    stopped changing, and how long the window went on changing after it ended. The command
    runs from a script, so that little is typed; a program that writes to the terminal
    ends only once the terminal has read its output."""
    started = os.path.join(work, f"start-{tag}")
    done = os.path.join(work, f"done-{tag}")
    script = os.path.join(work, f"run-{tag}.sh")
    with open(script, "w") as f:
        f.write(f"date +%s.%N > {started}\n{command}\ndate +%s.%N > {done}\n")
    for path in (started, done):
        if os.path.exists(path):
            os.remove(path)
    probe.ask(f"type sh {script}")
    probe.ask("key Return")
    reply = probe.ask(f"settle {done} 0.3")
    if reply == "timeout":
        # A typed line the terminal got wrong (a dropped or changed key) never runs the script.
        raise RuntimeError(f"`{command}` did not finish within 5 minutes: {done} never appeared")
    settle = float(reply)
    with open(started) as f:
        start = float(f.read())
    with open(done) as f:
        end = float(f.read())
    return end - start + settle, settle


def launch(kelmora, probe_binary, display, work, blink):
    home = tempfile.mkdtemp(prefix="e2e-kelmora-", dir=work)
    env = dict(os.environ, DISPLAY=display, HOME=home, XDG_CONFIG_HOME=os.path.join(home, "cfg"),
               XDG_DATA_HOME=os.path.join(home, "data"), XDG_RUNTIME_DIR=home, SHELL="/bin/bash",
               KELMORA_NO_AUTOUPDATE="1",
               VK_ICD_FILENAMES="/usr/share/vulkan/icd.d/lvp_icd.x86_64.json")
    env.pop("KELMORA_LOG", None)
    os.makedirs(env["XDG_CONFIG_HOME"], exist_ok=True)
    return home, Probe(probe_binary, kelmora_command(kelmora, home, blink), env)


def close(home, probe):
    pid = probe.values["pid"]
    probe.close()
    subprocess.run(["kill", "-TERM", str(pid)], capture_output=True)
    time.sleep(0.5)
    subprocess.run(["kill", "-KILL", str(pid)], capture_output=True)
    shutil.rmtree(home, ignore_errors=True)


def measure(kelmora, probe_binary, display, work, big_file):
    # As users start it (cursor blinking): start-up, and what the idle window costs.
    home, probe = launch(kelmora, probe_binary, display, work, blink=True)
    pid = probe.values["pid"]
    result = {"mapped": probe.values["mapped"], "content": probe.values["content"]}
    try:
        time.sleep(1)  # the shell's first prompt
        result["rss_idle_mb"] = resident_mb(pid)
        before = process_times(pid)
        switches = context_switches(pid)
        time.sleep(10)
        result["idle_cpu_pct"] = 100 * (process_times(pid) - before) / 10
        result["idle_wakeups"] = (context_switches(pid) - switches) / 10
    finally:
        close(home, probe)
    # With a steady cursor only output damages the window: settling and keystrokes.
    home, probe = launch(kelmora, probe_binary, display, work, blink=False)
    pid = probe.values["pid"]
    try:
        time.sleep(1)
        result["output_cat"], result["settle_cat"] = run_command(probe, work, f"cat {big_file}",
                                                                 "cat")
        result["rss_after_mb"] = resident_mb(pid)
        result["output_seq"], result["settle_seq"] = run_command(probe, work, "seq 1 2000000",
                                                                 "seq")
        probe.ask("type clear")
        probe.ask("key Return")
        time.sleep(0.5)
        probe.ask("type cat")
        probe.ask("key Return")
        time.sleep(0.5)
        samples = []
        for _ in range(15):
            reply = probe.ask("latency x")
            if reply != "timeout":
                samples.append(float(reply))
            time.sleep(0.1)
        result["keystroke"] = statistics.median(samples) if samples else float("nan")
    finally:
        close(home, probe)
    return result


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--kelmora", default=os.path.join(ROOT, "build", "bench", "app", "kelmora"))
    args = parser.parse_args()
    if not os.access(args.kelmora, os.X_OK):
        raise SystemExit(f"no kelmora binary at {args.kelmora} (build it first)")
    ensure_packages(PROBE_PACKAGES + ["xvfb"])
    work = tempfile.mkdtemp(prefix="kelmora-e2e-")
    server = None
    try:
        probe = build_probe(work)
        big_file = os.path.join(work, "big.txt")
        with open(big_file, "w") as f:
            line = "the quick brown fox jumps over the lazy dog 0123456789 " * 2 + "\n"
            f.write(line * (20 * 1024 * 1024 // len(line)))
        server, display = start_display()
        results = {m: [] for m in METRICS}
        for round_index in range(args.rounds):
            log(f"round {round_index + 1}")
            try:
                for metric, value in measure(args.kelmora, probe, display, work,
                                             big_file).items():
                    results[metric].append(value)
            except (RuntimeError, subprocess.SubprocessError, OSError, ValueError) as e:
                log(f"  the round failed: {e}")
        report(results)
    finally:
        if server:
            server.kill()
        shutil.rmtree(work, ignore_errors=True)


def report(results):
    def median(values):
        values = [v for v in values if v == v]
        return statistics.median(values) if values else float("nan")

    peers = list(RECORDED_PEER_MEDIANS)
    print(f"{'metric':<14}{'kelmora':>22}" + "".join(f"{n:>12}" for n in peers))
    for metric in METRICS:
        values = [v for v in results[metric] if v == v]
        cell = (f"{median(values):>10.3f} [{min(values):.3f}-{max(values):.3f}]".rjust(22)
                if values else f"{'-':>22}")
        print(f"{metric:<14}{cell}"
              + "".join(f"{RECORDED_PEER_MEDIANS[n].get(metric, float('nan')):>12.3f}"
                        for n in peers))
    print("\nKelmora's median / the peer's recorded median (at most 1.0 is the target)")
    print(f"{'metric':<14}" + "".join(f"{n:>12}" for n in peers))
    for metric in METRICS:
        ours = median(results[metric])
        cells = []
        for name in peers:
            theirs = RECORDED_PEER_MEDIANS[name].get(metric, float("nan"))
            cells.append(f"{ours / theirs:>12.2f}" if theirs and theirs == theirs and ours == ours
                         else f"{'-':>12}")
        print(f"{metric:<14}" + "".join(cells))


if __name__ == "__main__":
    main()
