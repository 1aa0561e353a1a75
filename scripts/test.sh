#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test layer. Fails when any layer
# fails or runs no test.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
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

# Runs a command in a session of its own. One still running after the limit (seconds) has its
# processes listed and is ended with all of them, so a hang fails its layer and says where, instead
# of holding up the whole run.
run_limited() {
  local limit=$1
  shift
  setsid "$@" &
  local pid=$!
  (
    sleep "$limit" >/dev/null 2>&1
    if kill -0 "$pid" 2>/dev/null; then
      echo "STILL RUNNING after ${limit} s: $*; its processes:"
      ps -s "$pid" -o pid,ppid,etimes,stat,wchan:24,args
      kill -KILL -- "-$pid" 2>/dev/null
    fi
  ) &
  local watchdog=$!
  wait "$pid"
  local status=$?
  kill "$watchdog" 2>/dev/null
  wait "$watchdog" 2>/dev/null
  return $status
}

# Each end-to-end file starts its own X server, program and web processes; run side by side
# on a small machine their timings stretch past what the tests allow. The longest file takes
# about a minute on two cores; one still running after seven means a hang, which fails it and
# names it. A file that then has to be ended runs once more, after its processes were listed:
# a second hang fails the layer. A file that starts no test fails the layer too, with the reason.
run_e2e_file() {
  local file=$1 out
  out=$(mktemp)
  run_limited 420 node --test "$file" 2>&1 | tee "$out"
  local result=${PIPESTATUS[0]}
  if [ "$result" -ne 137 ] && ! grep -qE '^# tests [1-9][0-9]*$' "$out"; then
    echo "=== $file started no test; its output ends:"
    tail -n 15 "$out"
    result=1
  fi
  rm -f "$out"
  return "$result"
}

run_one_at_a_time() {
  local status=0
  for file in "$@"; do
    run_e2e_file "$file"
    local result=$?
    if [ "$result" -eq 137 ]; then
      echo "=== $file had to be ended; running it once more"
      run_e2e_file "$file"
      result=$?
    fi
    [ "$result" -eq 0 ] || status=1
  done
  return $status
}

run_layer native run_limited 900 ctest --test-dir build --output-on-failure --no-tests=error -j"$(nproc)"
run_layer engine run_limited 600 node --test tests/node/
# About 10 to 20 minutes on two cores.
run_layer browser run_limited 2700 node --test tests/browser/
run_layer e2e run_one_at_a_time tests/e2e/*.test.mjs

# One closing count over every layer: ctest's summary line and node's "# pass"/"# fail" lines.
passed=0
failed_count=0
for log in "$log_dir"/*.log; do
  read -r p f < <(awk '
    /tests passed, [0-9]+ tests failed out of/ { total = $NF; bad = $4; p += total - bad; f += bad }
    /^# pass [0-9]+$/ { p += $3 }
    /^# fail [0-9]+$/ { f += $3 }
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
