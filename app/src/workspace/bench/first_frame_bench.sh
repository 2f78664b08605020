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
. "@KELMORA_TIMED_START@"

start_bench first_frame_bench

home="$work/home"
mkdir -p "$home/config" "$home/data" "$home/runtime"
chmod 700 "$home/runtime"

# One start: waits for the first frame, then ends the program as a window manager's
# terminate would. Prints the label, the milliseconds and the profile.
run_once() {
  local label=$1 log="$work/$1.log"
  timed_start "$home" "$home" "$log" 6000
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
