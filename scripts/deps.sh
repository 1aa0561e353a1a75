#!/usr/bin/env bash
# Installs what ZazoZuzi needs on Debian 13 (trixie) or Debian 12 (bookworm), and only what is missing.
# Every package has the same name on both.
#   deps.sh run   what building and running the pet needs
#   deps.sh test  that, plus what every test layer needs
set -euo pipefail

mode=${1:-test}
root=$(cd "$(dirname "$0")/.." && pwd)

build_packages=(
  cmake g++ make pkgconf
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  libbrotli-dev nlohmann-json3-dev libcurl4-openssl-dev libsodium-dev zlib1g-dev
  libx11-dev libx11-xcb-dev libxi-dev libxrandr-dev libxtst-dev libxext-dev libxcomposite-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good fonts-noto-cjk fonts-noto-color-emoji
)
test_packages=(
  googletest libgtest-dev xvfb xauth xdotool openbox minisign chromium x11-xkb-utils
  imagemagick x11-utils x11-xserver-utils procps dbus-daemon libglib2.0-bin xcompmgr icewm fluxbox
  herbstluftwm awesome xmonad xfwm4 metacity i3-wm
  xfce4-panel xfconf xfce4-settings gnome-themes-extra librsvg2-common dex desktop-file-utils
  e2fsprogs btrfs-progs mutter xwayland dbus-x11
  # logind stood in for on a private system bus, to lock and switch the session under the program
  python3-dbusmock
  # an XSETTINGS manager, to change the display's scale while the program runs, as a desktop's
  # settings daemon does
  xsettingsd
  # KDE Plasma's compositor for the Wayland session tests, and what builds the client of its
  # fake-input protocol, its only way in for a test's pointer.
  kwin-wayland libwayland-dev plasma-wayland-protocols
)

packages=("${build_packages[@]}")
[ "$mode" = test ] && packages+=("${test_packages[@]}")
# A fresh Debian has no Node.js; its own (20 on Debian 13, 18 on Debian 12) runs the web code and its tests.
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Installing: ${missing[*]}"
  # Another apt run (an unattended upgrade, a parallel build) may hold the lock: wait for it.
  $sudo apt-get -o DPkg::Lock::Timeout=900 update -q
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y -q "${missing[@]}"
fi

node_major=$(node -p 'process.versions.node.split(".")[0]' 2>/dev/null || echo 0)
if [ "$node_major" -lt 18 ]; then
  echo "ZazoZuzi's scripts and tests need Node.js 18 or newer; 'node' on PATH is $(node --version 2>/dev/null || echo missing)." >&2
  exit 1
fi

cd "$root"
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund
fi
