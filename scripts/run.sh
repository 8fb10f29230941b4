#!/usr/bin/env bash
# Installs the dependencies, builds the program in release mode, installs it (with the sample
# recording) and starts it. Safe to run again: each step only does what is not done yet.
#   BUILD_DIR  build folder (default: build)
#   PREFIX     where the program is installed (default: /usr/local)
#   JOBS       parallel build jobs (default: all processors)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
BUILD_DIR=${BUILD_DIR:-build}
PREFIX=${PREFIX:-/usr/local}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQL_BUILD_TESTS=OFF \
      -DQL_BUILD_BENCH=OFF -DCMAKE_INSTALL_PREFIX="$PREFIX"
cmake --build "$BUILD_DIR" -j "${JOBS:-$(nproc)}"

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  mkdir -p "$PREFIX" 2>/dev/null || true
  if [ ! -w "$PREFIX" ]; then SUDO="sudo"; fi
fi
$SUDO cmake --install "$BUILD_DIR"

PROGRAM="$PREFIX/bin/quillora"
if [ ! -x "$PROGRAM" ]; then
  echo "run.sh: $PROGRAM was not installed (is Qt 6 Widgets present?)" >&2
  exit 1
fi
echo "run.sh: sample recording: $PWD/$BUILD_DIR/samples/sample-meeting.rec"
exec "$PROGRAM"
