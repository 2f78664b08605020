#!/usr/bin/env bash
# Time to the first frame of the real program under a private Xvfb when it restores a
# large stored session (TABS tabs of BLOCKS blocks each, 20 x 1000 by default), beside a
# start with an empty session. Prints both times and their ratio; RUNS=N takes the median
# of N starts each (default 3).
#   session_restore_bench [PROGRAM [SEED]]
set -u
program=${1:-@KELMORA_PROGRAM@}
seed=${2:-@SEED_PROGRAM@}
tabs=${TABS:-20}
blocks=${BLOCKS:-1000}
runs=${RUNS:-3}
[ -x "$program" ] || { echo "session_restore_bench: no program at $program" >&2; exit 2; }
[ -x "$seed" ] || { echo "session_restore_bench: no seed program at $seed" >&2; exit 2; }
. "@KELMORA_TIMED_START@"

start_bench session_restore_bench

# A HOME for one kind of start: seeded with TABS x BLOCKS, or with no tab at all.
make_home() {
  local home=$1 count=$2
  mkdir -p "$home/home" "$home/config" "$home/data" "$home/runtime"
  chmod 700 "$home/runtime"
  HOME="$home/home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
    XDG_RUNTIME_DIR="$home/runtime" "$seed" "$count" "$blocks" || exit 1
}

# One start on a copy of the HOME (each start stores its own layout): milliseconds from
# the start of the process to the log line of its first frame.
run_once() {
  local source=$1 home="$work/run" log="$work/run.log"
  rm -rf "$home" && cp -a "$source" "$home"
  timed_start "$home" "$home/home" "$log" 12000
  [ -n "$ended" ] || { echo "no first frame: $(tail -n 3 "$log" | tr '\n' ' ')" >&2; return 1; }
  echo $(((ended - started) / 1000000))
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

make_home "$work/empty" 0
make_home "$work/large" "$tabs"
empty=$(for _ in $(seq "$runs"); do run_once "$work/empty" || exit 1; done | median)
large=$(for _ in $(seq "$runs"); do run_once "$work/large" || exit 1; done | median)
printf 'empty session:            first frame after %6d ms\n' "$empty"
printf '%3d tabs x %5d blocks:  first frame after %6d ms\n' "$tabs" "$blocks" "$large"
awk -v a="$large" -v b="$empty" 'BEGIN { printf "ratio:                    %6.2f\n", a / b }'
