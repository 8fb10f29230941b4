#!/usr/bin/env bash
# Installs the dependencies, builds the program in release mode and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQL_BUILD_TESTS=OFF \
      -DQL_BUILD_BENCH=OFF
cmake --build "$BUILD_DIR" -j "$(nproc)"
PROGRAM=$(find "$BUILD_DIR" -maxdepth 3 -type f -name quillora -perm -u+x -print -quit)
if [ -n "$PROGRAM" ]; then
  exec "$PROGRAM" "$@"
fi
echo "run.sh: the build finished but contains no program yet"
