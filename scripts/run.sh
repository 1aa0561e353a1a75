#!/usr/bin/env bash
# Installs what is missing, builds ZazoZuzi and starts the pet.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/deps.sh" run
bash "$root/scripts/build.sh" run
if [ -z "${DISPLAY:-}" ]; then
  echo "ZazoZuzi needs an X11 display, but DISPLAY is not set. Start it from an X11 desktop session." >&2
  exit 1
fi
exec "$root/build/shell/kovi-desk" "$@"
