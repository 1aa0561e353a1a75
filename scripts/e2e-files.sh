#!/usr/bin/env bash
# Runs end-to-end test files one at a time:   bash scripts/e2e-files.sh FILE...
#
# Each file starts its own X server, program and web processes; run side by side on a small
# machine their timings stretch past what the tests allow. Every test has a time limit of its own
# (tests/e2e/lib/limits.mjs) and fails by its name when it runs out. A file still running after
# E2E_FILE_LIMIT seconds (600 by default; the longest file takes a few minutes on two cores) hangs
# outside its tests or will not end: it is ended with its processes, listed first, and fails. So
# does a file that starts no test (a bad option, a missing module). Fails when any file failed.
set -uo pipefail
source "$(dirname "$0")/lib/limited.sh"

file_limit=${E2E_FILE_LIMIT:-600}

run_file() {
  local file=$1 out result
  out=$(mktemp)
  run_limited "$file_limit" node --test --test-reporter=tap "$file" 2>&1 | tee "$out"
  result=${PIPESTATUS[0]}
  if [ "$result" -eq 137 ]; then
    echo "=== $file had to be ended after ${file_limit} s: it hangs"
  elif ! grep -qE '^# tests [1-9][0-9]*$' "$out"; then
    echo "=== $file started no test; its output ends:"
    tail -n 15 "$out"
    result=1
  fi
  rm -f "$out"
  return "$result"
}

status=0
for file in "$@"; do
  run_file "$file" || status=1
done
exit $status
