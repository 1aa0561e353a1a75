#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test layer. Fails when any layer
# fails or runs no test.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/deps.sh test || exit 1
bash scripts/build.sh || exit 1

failed=()
log_dir=$(mktemp -d)

run_layer() {
  local name=$1
  shift
  echo "=== $name"
  "$@" 2>&1 | tee "$log_dir/$name.log"
  local status=${PIPESTATUS[0]}
  if [ "$status" -ne 0 ]; then
    failed+=("$name")
  elif grep -qE '^# tests 0$|No tests were found' "$log_dir/$name.log"; then
    echo "$name ran no test"
    failed+=("$name")
  fi
}

run_layer native ctest --test-dir build --output-on-failure --no-tests=error -j"$(nproc)"
run_layer engine node --test tests/node/
run_layer browser node --test tests/browser/
run_layer e2e node --test tests/e2e/

rm -rf "$log_dir"
if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED layers: ${failed[*]}"
  exit 1
fi
echo "All test layers passed."
