#!/usr/bin/env bash
# Time to the first frame of the real program under a private Xvfb: one run on a fresh
# HOME (the first start a new user meets), then runs on the HOME those left behind.
# Prints each run's time from the start of the process to the log line of its first
# frame, and the program's own start-up profile of that run.
#   first_frame_bench [PROGRAM]     RUNS=N sets the number of later runs (default 3).
set -u
program=${1:-@KELMORA_PROGRAM@}
later_runs=${RUNS:-3}
[ -x "$program" ] || { echo "first_frame_bench: no program at $program" >&2; exit 2; }

work=$(mktemp -d)
xpid=
cleanup() {
  [ -n "$xpid" ] && kill "$xpid" 2>/dev/null && wait "$xpid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

for n in $(seq 150 199); do [ -e "/tmp/.X$n-lock" ] || { display=$n; break; }; done
[ -n "${display:-}" ] || { echo "first_frame_bench: no free display" >&2; exit 1; }
Xvfb ":$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xpid=$!
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.05; done

home="$work/home"
mkdir -p "$home/config" "$home/data" "$home/runtime"
chmod 700 "$home/runtime"
dead_proxy=http://127.0.0.1:9

# One start: waits for the first frame, then ends the program as a window manager's
# terminate would. Prints the label, the milliseconds and the profile.
run_once() {
  local label=$1 log="$work/$1.log"
  local started ended pid
  started=$(date +%s%N)
  env DISPLAY=":$display" HOME="$home" XDG_CONFIG_HOME="$home/config" \
    XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/runtime" \
    KELMORA_LOG="warn,kelmora::startup=debug" KELMORA_NO_AUTOUPDATE=1 SHELL=/bin/bash \
    VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json \
    DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/kelmora-bench-bus \
    http_proxy=$dead_proxy https_proxy=$dead_proxy HTTP_PROXY=$dead_proxy \
    HTTPS_PROXY=$dead_proxy ALL_PROXY=$dead_proxy \
    "$program" 2>"$log" &
  pid=$!
  ended=
  for _ in $(seq 6000); do
    if grep -q "\[startup\] first frame drawn" "$log" 2>/dev/null; then
      ended=$(date +%s%N)
      break
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.01
  done
  kill -TERM "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  if [ -z "$ended" ]; then
    echo "$label: no first frame (log: $(tail -n 3 "$log" | tr '\n' ' '))"
    return 1
  fi
  printf '%-12s first frame after %5d ms\n' "$label" $(((ended - started) / 1000000))
  sed -n 's/.*\[startup\] /    /p' "$log"
}

status=0
run_once first-run || status=1
for i in $(seq "$later_runs"); do run_once "later-run-$i" || status=1; done
exit $status
