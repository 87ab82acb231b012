#!/usr/bin/env bash
# Runs the end-to-end measurements on a private PipeWire session (pipewire,
# wireplumber and pipewire-pulse, as Debian 12's desktop serves sound) instead
# of PulseAudio: the dropout cases beside mpv, and the sound server killed and
# started again while a song plays. Installs what they need first
# (tools/setup.sh --test --bench --pipewire) and builds them in build-bench.
#   tools/pipewire.sh [minutes] [settings]
#     minutes: how long each dropout case plays (default 5)
#     settings: the tempo/pitch pairs played under each load (default -30/3,
#               the practice setting; 0/0,-30/3,-60/7 for the whole table)
# Run it on an idle machine: the dropout cases measure time.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
minutes=${1:-5}
settings=${2:--30/3}

bash tools/setup.sh --test --bench --pipewire
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench --target velnoria velnoria_e2e_bench desktop_e2e_tests -j"$jobs"
export VELNORIA_E2E_SOUND_SERVER=pipewire

echo "=== the sound server killed and started again (PipeWire)"
./build-bench/tests/e2e/desktop_e2e_tests --gtest_filter='*SoundServerComesBack*'
echo
echo "=== dropouts, $minutes minutes a case (PipeWire)"
(cd build-bench && ./bench/e2e/velnoria_e2e_bench --only dropouts --minutes "$minutes" --settings "$settings")
