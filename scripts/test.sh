#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test layer. Fails when any layer
# fails or runs no test.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
source scripts/lib/limited.sh
bash scripts/deps.sh test || exit 1
bash scripts/build.sh test || exit 1

failed=()
log_dir=$(mktemp -d)

# A log with no test count in it comes from a run that never started its tests (a bad option, a
# missing module): say so with the end of its output, so the reason shows beside the failure.
started_tests() {
  grep -qE '^# tests [0-9]+$|tests passed, [0-9]+ tests failed out of' "$1"
}

run_layer() {
  local name=$1
  shift
  echo "=== $name"
  "$@" 2>&1 | tee "$log_dir/$name.log"
  local status=${PIPESTATUS[0]}
  if ! started_tests "$log_dir/$name.log"; then
    echo "=== $name started no test; its output ends:"
    tail -n 15 "$log_dir/$name.log"
    failed+=("$name")
  elif [ "$status" -ne 0 ]; then
    failed+=("$name")
  elif grep -qE '^# tests 0$|No tests were found' "$log_dir/$name.log"; then
    echo "$name ran no test"
    failed+=("$name")
  fi
}

run_layer native run_limited 900 ctest --test-dir build --output-on-failure --no-tests=error -j"$(nproc)"
run_layer engine run_limited 600 node --test tests/node/
# About 10 to 20 minutes on two cores.
run_layer browser run_limited 2700 node --test tests/browser/
run_layer e2e bash scripts/e2e-files.sh tests/e2e/*.test.mjs

# One closing count over every layer: ctest's summary line and node's "# pass", "# fail" and
# "# cancelled" lines (a test cancelled by its parent's time limit, or by a hang, failed too).
passed=0
failed_count=0
for log in "$log_dir"/*.log; do
  read -r p f < <(awk '
    /tests passed, [0-9]+ tests failed out of/ { total = $NF; bad = $4; p += total - bad; f += bad }
    /^# pass [0-9]+$/ { p += $3 }
    /^# (fail|cancelled) [0-9]+$/ { f += $3 }
    END { print p + 0, f + 0 }' "$log")
  passed=$((passed + p))
  failed_count=$((failed_count + f))
done
rm -rf "$log_dir"
if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED layers: ${failed[*]}"
  echo "Tests: $passed passed, $failed_count failed"
  exit 1
fi
echo "All test layers passed."
echo "Tests: $passed passed, $failed_count failed"
