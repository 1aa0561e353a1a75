#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test layer. Fails when any layer fails, starts
# no test or runs none. Ends with a summary: for each layer how many tests passed, failed and were
# skipped, the failed ones by name, and the skipped ones with their reasons.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
source scripts/lib/limited.sh
bash scripts/deps.sh test || exit 1
bash scripts/build.sh test || exit 1

log_dir=$(mktemp -d)
trap 'rm -rf "$log_dir"' EXIT

# Each layer's output is kept beside its exit status for the summary.
run_layer() {
  local name=$1
  shift
  echo "=== $name"
  "$@" 2>&1 | tee "$log_dir/$name.log"
  echo "${PIPESTATUS[0]}" >"$log_dir/$name.status"
}

# ctest's JUnit file holds each test's result and output, GoogleTest's reasons for its skips
# among them; the output of a test that passes is kept whole, so that skips inside the test that
# runs every GoogleTest test in one process are seen too.
run_layer native run_limited 900 ctest --test-dir build --output-on-failure --no-tests=error -j"$(nproc)" \
  --output-junit "$log_dir/native.xml" --test-output-size-passed 4000000 --test-output-size-failed 4000000
run_layer engine run_limited 600 node --test --test-reporter=tap tests/node/
# About 10 to 20 minutes on two cores.
run_layer browser run_limited 2700 node --test --test-reporter=tap tests/browser/
run_layer e2e bash scripts/e2e-files.sh tests/e2e/*.test.mjs

node scripts/lib/test-summary.mjs "$log_dir" native=ctest engine=tap browser=tap e2e=tap
