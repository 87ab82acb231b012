#!/usr/bin/env bash
# Installs what the benchmarks need (tools/setup.sh --bench), builds them in
# build-bench (Release) and runs them, printing their tables:
#   velnoria_engine_bench     CPU per minute of audio: decoding, the engine,
#                             Rubber Band alone, the rubberband and soundstretch
#                             command-line tools
#   velnoria_long_file_bench  opening a 60-minute MP3, first sound, peak memory
#
#   tools/bench.sh [file]     file: the audio the engine benchmark uses instead
#                             of its generated 3-minute song
# Both benchmarks measure CPU or time on this machine: run them when it is idle.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

bash tools/setup.sh --bench
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench --target velnoria_engine_bench velnoria_long_file_bench -j"$jobs"

echo
echo "=== velnoria_engine_bench"
./build-bench/bench/engine/velnoria_engine_bench "$@"
echo
echo "=== velnoria_long_file_bench"
./build-bench/bench/engine/velnoria_long_file_bench
