#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds velnoria and runs every test:
#   1. the packages (tools/setup.sh --test)
#   2. the layout check: every C++ source as clang-format lays it out
#      (tools/format.sh --check)
#   3. the normal build and its whole test suite (ctest)
#   4. the whole test suite again under AddressSanitizer + UBSan (the end-to-end
#      tests with leak checking off)
#   5. the engine and soak tests under ThreadSanitizer
#   6. every fuzz target that tools/fuzz.sh runs, 1000 inputs each from a fixed
#      seed
# Prints how long each stage took. Exits non-zero if anything fails.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc 2>/dev/null || echo 2)
status=0
declare -a summary=()
# Only the sanitizer builds read these.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export LSAN_OPTIONS=suppressions="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/lsan.supp"
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/tsan.supp"

stage() {  # stage NAME COMMAND...
  local name=$1; shift
  local start=$SECONDS
  echo "=== $name"
  if "$@"; then
    summary+=("$(printf '%-28s %5ds  ok' "$name" $((SECONDS - start)))")
  else
    summary+=("$(printf '%-28s %5ds  FAILED' "$name" $((SECONDS - start)))")
    status=1
  fi
}

configure_and_build() {  # DIR [cmake options...]
  local dir=$1; shift
  cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null && cmake --build "$dir" -j"$jobs"
}

run_ctest() {  # DIR [ctest options...]
  local dir=$1; shift
  (cd "$dir" && ctest --output-on-failure -j"$jobs" "$@")
}

# The end-to-end tests with the sanitized program on the real display and sound
# server. Leak checking is off here: Qt's D-Bus and display plugins leave
# allocations at exit in system libraries, some already unloaded and so beyond
# suppression by name; the unit tests check the project's own code for leaks.
# A timing check may be retried once on this busy machine, but any sanitizer
# report fails the stage: reports go to files, checked afterwards.
run_asan_e2e() {
  local logs="$root/build-asan/sanitizer-logs"
  rm -rf "$logs" && mkdir -p "$logs"
  ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:log_path=$logs/asan" \
  UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$logs/ubsan" \
    run_ctest build-asan -L e2e --repeat until-pass:2
  local rc=$?
  if compgen -G "$logs/*" >/dev/null; then
    cat "$logs"/*
    return 1
  fi
  return $rc
}

stage "setup" bash tools/setup.sh --test
stage "format" bash tools/format.sh --check
stage "build" configure_and_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
stage "test" run_ctest build
stage "build (ASan+UBSan)" configure_and_build build-asan -DCMAKE_BUILD_TYPE=Debug -DVELNORIA_SANITIZE=address -DVELNORIA_BUILD_BENCH=OFF
stage "test (ASan+UBSan)" run_ctest build-asan -LE e2e
stage "test (ASan+UBSan, end to end)" run_asan_e2e
stage "build (TSan)" configure_and_build build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELNORIA_SANITIZE=thread \
  -DVELNORIA_BUILD_APP=OFF -DVELNORIA_BUILD_BENCH=OFF
# Not under ThreadSanitizer: the test that gives up a sound card's open at the
# deadline ends its process while the open, given up, is still enumerating
# ALSA's plugins on its own thread; under the sanitizer's slowness that thread
# is inside dlopen as the process exits, and glibc runs libgomp's constructor
# (loaded with libsoxr) a second time there. The normal and ASan runs check
# the deadline.
stage "test (TSan)" run_ctest build-tsan -L 'engine|soak' -E '^OutputOpen[.]AServerThatNeverAnswersGivesUpWithinTheDeadline$'
# A fixed seed and a bounded number of inputs: the same run every time, so
# that the test command passes or fails on the code, not on luck. Longer,
# searching runs: tools/fuzz.sh 3600.
stage "fuzz (1000 inputs per target)" env FUZZ_BUILD_JOBS="$jobs" FUZZ_RUNS=1000 bash tools/fuzz.sh 60

echo
echo "=== stages"
printf '%s\n' "${summary[@]}"
exit $status
