#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing Koravent need.
# Idempotent: only missing packages are installed; uses sudo when not run as root.
set -euo pipefail

PACKAGES=(
  # build and test tooling
  build-essential cmake ninja-build ccache pkg-config git
  clang clang-format libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # Qt 6 Quick
  qt6-base-dev qt6-base-dev-tools qt6-declarative-dev qt6-declarative-dev-tools
  qml6-module-qtquick qml6-module-qtquick-window qml6-module-qtquick-layouts
  qml6-module-qtquick-controls qml6-module-qtquick-templates qml6-module-qtquick-dialogs
  qml6-module-qtqml-workerscript qml6-module-qt5compat-graphicaleffects
  qml6-module-qttest qml6-module-qtquick-shapes qml6-module-qt-labs-platform
  libqt6svg6 libqt6opengl6-dev libgl-dev libegl-dev libgl1-mesa-dri libglx-mesa0
  # crypto, networking, storage
  libsodium-dev libssl-dev openssl libasio-dev libsqlite3-dev sqlite3
  # media
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libx264-dev
  libyuv-dev libopus-dev ffmpeg
  # Linux desktop backends
  libx11-dev libx11-xcb-dev libxrandr-dev libxtst-dev libxfixes-dev libxdamage-dev
  libxcb1-dev libxcb-shm0-dev libxcb-randr0-dev libxcb-damage0-dev libxcb-xfixes0-dev
  libxcb-xtest0-dev libxcb-xkb-dev libxcb-image0-dev libxkbcommon-dev libxkbcommon-x11-dev
  libpulse-dev libavahi-client-dev libsecret-1-dev libsystemd-dev libcups2-dev
  # fonts ("Poppins" falls back to URW Gothic, "Menlo" to DejaVu Sans Mono)
  fonts-urw-base35 fonts-dejavu-core fontconfig
  # the views' icons (Material Icons font, glyphs by ligature name)
  fonts-material-design-icons-iconfont
  # test environment
  xvfb xauth x11-xserver-utils x11-utils x11-xkb-utils xdotool imagemagick
  xserver-xorg-core xserver-xorg-video-dummy
  pulseaudio pulseaudio-utils sox
  dbus dbus-bin gnome-keyring libsecret-tools
  avahi-daemon avahi-utils iproute2 procps
  cups cups-client cups-bsd cups-filters ghostscript

)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

SUDO=()
if [[ $(id -u) -ne 0 ]]; then SUDO=(sudo); fi
echo "deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update -qq
"${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
