#!/usr/bin/env bash
# Times what CI pays: a clean clone of HEAD configured and built in the CI configuration
# (sanitizers, warnings as errors), then its tests, and prints wall and CPU time of each.
#
#   scripts/ci-build-time.sh [-j N] [--no-tests] [--keep]
#
# N defaults to 2, the smallest machine CI may get. The clone goes to a temporary folder
# and is removed afterwards unless --keep is given.
set -euo pipefail

jobs=2
run_tests=1
keep=0
while (($#)); do
  case "$1" in
    -j) jobs="$2"; shift 2 ;;
    -j*) jobs="${1#-j}"; shift ;;
    --no-tests) run_tests=0; shift ;;
    --keep) keep=1; shift ;;
    *) echo "usage: $0 [-j N] [--no-tests] [--keep]" >&2; exit 2 ;;
  esac
done

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$here/scripts/install-deps.sh" >/dev/null
work="$(mktemp -d "${TMPDIR:-/tmp}/kelmora-ci-time.XXXXXX")"
if ((keep)); then echo "clone kept in $work"; else trap 'rm -rf "$work"' EXIT; fi
git clone -q "$here" "$work/src"
cd "$work/src"
cp -r "$here/third_party/npm/node_modules" third_party/npm/ 2>/dev/null || true

measure() {
  local label="$1"; shift
  local times="$work/$label.time"
  /usr/bin/time -f '%e %U %S' -o "$times" "$@" >"$work/$label.log" 2>&1 || {
    tail -40 "$work/$label.log" >&2
    echo "$label failed (log: $work/$label.log)" >&2
    keep=1
    trap - EXIT
    exit 1
  }
  read -r wall user sys <"$times"
  awk -v l="$label" -v w="$wall" -v u="$user" -v s="$sys" -v j="$jobs" 'BEGIN {
    printf "%-7s -j%s  wall %6.1f min   cpu %6.1f min (user %.1f, system %.1f)\n",
           l, j, w / 60, (u + s) / 60, u / 60, s / 60 }'
}

measure build make build SANITIZE=1 WERROR=1 JOBS="$jobs"
if ((run_tests)); then
  measure tests sh -c "cd build/asan && ctest --output-on-failure -j $jobs"
fi
