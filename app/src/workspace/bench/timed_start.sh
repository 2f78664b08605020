# shellcheck shell=bash
# Sourced by the start-up benchmarks: a scratch folder and a private Xvfb, and one start of
# the real program on it timed from the start of the process to the log line of its first
# frame.

# Makes the scratch folder `work` and starts Xvfb on the first display from 150 to 199
# that has no lock, setting `display` and `xpid`; both go when the script ends, and the
# script ends when no display is free. $1 names the benchmark in the message.
start_bench() {
  work=$(mktemp -d)
  xpid=
  trap end_bench EXIT
  for n in $(seq 150 199); do [ -e "/tmp/.X$n-lock" ] || { display=$n; break; }; done
  [ -n "${display:-}" ] || { echo "$1: no free display" >&2; exit 1; }
  Xvfb ":$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
  xpid=$!
  for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.05; done
}

end_bench() {
  [ -n "$xpid" ] && kill "$xpid" 2>/dev/null && wait "$xpid" 2>/dev/null
  rm -rf "$work"
}

# Starts `program` on the display with HOME $2 and the other folders under $1, its
# standard error to the log $3, and waits up to $4 hundredths of a second for its first
# frame; then ends it as a window manager's terminate would. Sets `started` and `ended`
# (nanoseconds; `ended` is empty when no first frame came).
timed_start() {
  local folders=$1 home=$2 log=$3 tries=$4 pid
  local dead_proxy=http://127.0.0.1:9
  started=$(date +%s%N)
  env DISPLAY=":$display" HOME="$home" XDG_CONFIG_HOME="$folders/config" \
    XDG_DATA_HOME="$folders/data" XDG_RUNTIME_DIR="$folders/runtime" \
    KELMORA_LOG="warn,kelmora::startup=debug" KELMORA_NO_AUTOUPDATE=1 SHELL=/bin/bash \
    VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json \
    DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/kelmora-bench-bus \
    http_proxy=$dead_proxy https_proxy=$dead_proxy HTTP_PROXY=$dead_proxy \
    HTTPS_PROXY=$dead_proxy ALL_PROXY=$dead_proxy \
    "$program" 2>"$log" &
  pid=$!
  ended=
  for _ in $(seq "$tries"); do
    if grep -q "\[startup\] first frame drawn" "$log" 2>/dev/null; then
      ended=$(date +%s%N)
      break
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.01
  done
  kill -TERM "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
}
