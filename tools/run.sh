#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds velnoria and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target velnoria -j"$(nproc 2>/dev/null || echo 2)"
exec ./build/app/velnoria "$@"
