#!/usr/bin/env bash
# Configures and builds the native program into build/.
#   build.sh run   the program alone
#   build.sh test  the program, its tests and the end-to-end helpers (the default)
set -euo pipefail
mode=${1:-test}
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
tests=ON
[ "$mode" = run ] && tests=OFF
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZAZOZUZI_BUILD_TESTS=$tests >/dev/null
cmake --build build -j"$(nproc)"
