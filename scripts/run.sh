#!/usr/bin/env bash
# Installs the dependencies, builds the program in release mode, installs it and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DQL_BUILD_TESTS=OFF -DQL_BUILD_BENCH=OFF
cmake --build build -j "$(nproc)"
cmake --install build
if command -v quillora >/dev/null 2>&1; then
  exec quillora
fi
echo "run.sh: the program is not built yet"
