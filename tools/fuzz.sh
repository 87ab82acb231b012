#!/usr/bin/env bash
# Builds velnoria's fuzz targets with clang (libFuzzer + ASan + UBSan) in
# build-fuzz and runs each of them for a bounded time:
#   fuzz_engine_decode  arbitrary bytes opened and decoded as a song (quick:
#                       thousands of inputs a second, where the most is found)
#   fuzz_engine_ffmpeg  arbitrary bytes opened and decoded through FFmpeg
#                       alone (the sound, and a video's picture), from seeds
#                       of MP4, WebM, Matroska, WMA, videos
#   fuzz_engine_open    arbitrary bytes opened, played, seeked and freed as a
#                       track (slow: a few inputs a second), in a shorter pass
#                       that starts from what the decoding run found
#   fuzz_settings       arbitrary bytes read and written as the settings file
#   fuzz_labels         arbitrary bytes read as a label file, written back and
#                       made into loops
#   fuzz_library        arbitrary bytes as the song library's file: opened
#                       (moved aside when damaged), listed, a loop added
#
# Usage: tools/fuzz.sh [SECONDS]
#   SECONDS  time for the decoding and settings targets, default 60; the
#            playing pass gets a quarter of it. A longer run, e.g. an hour:
#            tools/fuzz.sh 3600
# FUZZ_SEED picks the mutation sequence (default 1, so that a run repeats);
# FUZZ_RUNS, when set, also stops each target after that many inputs.
# The corpus grows in build-fuzz/corpus/<target>/ and is kept between runs;
# the seeds are written afresh from the test fixtures into build-fuzz/seeds/.
# A failing input is saved as build-fuzz/artifacts/<target>-crash-... (or
# leak-, timeout-, oom-); reproduce it with
#   build-fuzz/tests/fuzz/<target> build-fuzz/artifacts/<file>
# Exits non-zero when a target fails or the build does.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${1:-60}
case $seconds in '' | *[!0-9]*) echo "usage: $0 [SECONDS]" >&2; exit 2 ;; esac
build=$root/build-fuzz
jobs=${FUZZ_BUILD_JOBS:-2}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ \
  -DVELNORIA_FUZZ=ON -DVELNORIA_SANITIZE=address \
  -DVELNORIA_BUILD_APP=OFF -DVELNORIA_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j"$jobs" --target fuzz_engine_decode fuzz_engine_ffmpeg fuzz_engine_open fuzz_settings fuzz_labels fuzz_library fuzz_seeds

rm -rf "$build/seeds"
"$build/tests/fuzz/fuzz_seeds" "$build/seeds"
mkdir -p "$build/artifacts"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export LSAN_OPTIONS=suppressions="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/lsan.supp"

status=0
run() {  # run TARGET SECONDS MAX_LEN SEED_DIR...
  local target=$1 time=$2 max_len=$3
  shift 3
  mkdir -p "$build/corpus/$target" "$@"
  echo "=== $target: ${time}s"
  if "$build/tests/fuzz/$target" "$build/corpus/$target" "$@" \
      -max_total_time="$time" ${FUZZ_RUNS:+-runs="$FUZZ_RUNS"} -max_len="$max_len" -timeout=30 -rss_limit_mb=2048 \
      -seed="${FUZZ_SEED:-1}" \
      -artifact_prefix="$build/artifacts/$target-" -print_final_stats=1 2>"$build/$target.log"; then
    grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|#[0-9]+ +DONE)' "$build/$target.log" || true
    echo "$target: ok"
  else
    tail -n 60 "$build/$target.log"
    echo "$target: FAILED (log: $build/$target.log, inputs: $build/artifacts/$target-*)"
    status=1
  fi
}
run fuzz_engine_decode "$seconds" 65536 "$build/seeds/engine"
run fuzz_engine_ffmpeg "$seconds" 65536 "$build/seeds/ffmpeg"
run fuzz_engine_open $(( seconds / 4 > 10 ? seconds / 4 : 10 )) 65536 "$build/seeds/engine" "$build/corpus/fuzz_engine_decode"
run fuzz_settings "$seconds" 8192 "$build/seeds/settings"
run fuzz_labels "$seconds" 8192 "$build/seeds/labels"
run fuzz_library "$seconds" 65536 "$build/seeds/library"
exit $status
