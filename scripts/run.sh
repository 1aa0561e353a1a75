#!/usr/bin/env bash
# Installs what is missing, builds ZazoZuzi and starts the pet.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# Checked first: without a display every minute of installing and building would be wasted.
if [ -z "${DISPLAY:-}" ]; then
  echo "ZazoZuzi needs an X display, but DISPLAY is not set. Start it from an X11 desktop session, or from a Wayland session with Xwayland (package xwayland)." >&2
  echo "To install and build without starting it: bash scripts/deps.sh run && bash scripts/build.sh run" >&2
  exit 1
fi
bash "$root/scripts/deps.sh" run
bash "$root/scripts/build.sh" run
exec "$root/build/shell/kovi-desk" "$@"
