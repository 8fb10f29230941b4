#!/usr/bin/env bash
# Installs everything the build, the tests and the benchmarks need on Debian 12.
# Idempotent: packages already present are left as they are.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git
  googletest libgtest-dev libgmock-dev
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev
  libopenh264-dev libvpx-dev libyuv-dev libwebp-dev libpgf-dev
  libspeex-dev libspeexdsp-dev libopus-dev libwebrtc-audio-processing-dev
  libsqlite3-dev sqlite3 libssl-dev zlib1g-dev libsystemd-dev libcurl4-openssl-dev
  # Proxy auto-configuration (WPAD, proxy scripts) through libproxy's front end "proxy"
  # (client/web/ProxyScriptLookup); the webkit plugin runs the scripts.
  libproxy-tools libproxy1-plugin-webkit
  libturbojpeg0-dev libjpeg62-turbo-dev libpng-dev libgif-dev
  libfreetype-dev libfontconfig-dev fonts-liberation
  # Camera capture (V4L2 through libv4l2, which also converts what a camera offers).
  libv4l-dev
  libx11-dev libxrandr-dev
  # The screen read through shared memory (MIT-SHM).
  libxext-dev
  # The presenter's view of the desktop: cursor images (XFixes), changed areas (Damage) and
  # windows left out of the picture (Composite).
  libxfixes-dev libxdamage-dev libxcomposite-dev
  # Windows of another depth than the screen's (ARGB windows) composed into that picture (XRender).
  libxrender-dev
  # A controlling viewer's input (XTest) and the clipboard's owner notices (XFixes).
  libxtst-dev
  # Tests: the clipboard from outside, a typing client and the keyboard layouts.
  xclip x11-xkb-utils
  qt6-base-dev qt6-base-dev-tools libgl-dev
  clang-14 libclang-rt-14-dev
  # Qt's CMake package for Gui looks for xkbcommon; without it every configure says so.
  libxkbcommon-dev
  # A virtual display for machines without one (xvfb-run; it needs xauth).
  xvfb xauth
  # Tests arrange monitors (xrandr --setmonitor) and windows on their private Xvfb server.
  x11-xserver-utils xdotool
  # A window manager that follows the extended window-manager hints, for full-screen tests.
  openbox
  # The side-by-side benchmark against a VNC server (bench/VncCompareBench): the server and a
  # client library that decodes Tight.
  x11vnc libvncserver-dev
  # An independent reader of our VP9 RTP stream for the transport's interoperability tests.
  gstreamer1.0-tools gstreamer1.0-plugins-good
  # Sound devices through PulseAudio; tests start a private daemon.
  libpulse-dev pulseaudio pulseaudio-utils
  # Printing through CUPS; tests start a private cupsd.
  libcups2-dev cups-daemon cups-client
  # Invitations open in the desktop's mail program.
  xdg-utils
  # Locale sources: tests build the locales whose dates they check (localedef).
  locales
)

# One query for the whole list: dpkg-query names every installed one (a package it does not
# know only costs a line on stderr), and the rest are missing.
declare -A installed=()
while read -r name status; do
  [ "$status" = "install ok installed" ] && installed[$name]=1
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${PACKAGES[@]}" 2>/dev/null || true)
missing=()
for p in "${PACKAGES[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
echo "install-deps: installed ${missing[*]}"
