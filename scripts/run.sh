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
# Only what the program needs (itself, its dictionaries and version, the sample), not the
# client library; the file list goes into the build folder and is shown only on a failure.
INSTALL_LOG="$BUILD_DIR/install-program.log"
if ! $SUDO cmake --install "$BUILD_DIR" --component program >"$INSTALL_LOG" 2>&1; then
  cat "$INSTALL_LOG" >&2
  echo "run.sh: installing into $PREFIX failed" >&2
  exit 1
fi

PROGRAM="$PREFIX/bin/quillora"
if [ ! -x "$PROGRAM" ]; then
  echo "run.sh: $PROGRAM was not installed (is Qt 6 Widgets present?)" >&2
  exit 1
fi
echo "run.sh: the program: $PROGRAM (installed files: $INSTALL_LOG)"
echo "run.sh: a recording to try: $(cd "$BUILD_DIR" && pwd)/samples/sample-meeting.rec (the video goes beside it)"
exec "$PROGRAM"
