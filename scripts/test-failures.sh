#!/usr/bin/env bash
# Prints, after a failed ctest run, each failed test's own failure reports (GoogleTest's
# failure lines with what followed them, sanitizer reports, time-outs) in one short block.
# ctest prints a failing test's whole output where it ended, among the others' lines; a log
# that keeps only its last screen would lose them.
set -uo pipefail
log="${1:?usage: test-failures.sh BUILD_DIR}/Testing/Temporary/LastTest.log"
[ -f "$log" ] || exit 0
echo "== what the failed tests reported (from $log)"
awk '
  /^[0-9]+\/[0-9]+ Test: / { name = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", name); shown = 0 }
  /^<end of output>$/ { left = 0; name = "" }
  /: Failure$|ERROR: AddressSanitizer|runtime error:|LeakSanitizer|\*\*\*Timeout|^\[  FAILED  \]/ {
    if (!shown && name != "") { print "-- " name; shown = 1 }
    left = 12
  }
  left > 0 { print; left--; printed++ }
  printed >= 150 { print "(more in " FILENAME ")"; exit }
' "$log"
