#!/usr/bin/env bash
# Installs what the benchmarks need (tools/setup.sh --test --bench), builds
# them in build-bench (Release) and runs them, printing their tables:
#   velnoria_e2e_bench        the real program on a virtual display and a
#                             private sound server: start-up, load to first
#                             sound, pitch/tempo change and seek to the change
#                             heard, reported position against what is heard,
#                             the program's CPU when idle, and dropouts in a
#                             dense song slowed down and transposed under load
#                             (15 cases of 2 minutes each: about 40 minutes;
#                             E2E_MINUTES=0.5 shortens them)
#   velnoria_engine_bench     CPU per minute of audio: decoding, the engine,
#                             Rubber Band alone, the rubberband and soundstretch
#                             command-line tools; with --silent-server, the
#                             output's open beside a sound server that never
#                             answers
#   velnoria_long_file_bench  opening a 60-minute MP3, first sound, peak memory
#   velnoria_decode_bench     decoding one 3-minute song as FLAC and MP3
#                             (libsndfile) and AAC, Apple Lossless and Opus
#                             (FFmpeg): open, whole read, seeks
#   velnoria_export_bench     saving a 3-minute song at tempo -30, pitch +3,
#                             against the rubberband command-line tool
#   velnoria_practice_bench   the practice panel: the overview of the 60-minute
#                             MP3 and its memory, drawing the panel while
#                             playing, the engine's loop passes, the song's
#                             tuning measured
#   velnoria_library_bench    the song library: finding a song among 10,000,
#                             opening one with 100 loops
#   velnoria_analysis_bench   beats, bars, chords and key of eleven pieces
#                             written as MIDI (bench/analysis/pieces.py) and
#                             rendered by fluidsynth, scored with mir_eval
#                             (bench/analysis/score.py), and the CPU for the
#                             four-minute one; then fourteen pieces of other
#                             kinds and two sets of fourteen held out
#                             (bench/analysis/more_pieces.py), each as WAV,
#                             MP3, Ogg and at 48 kHz
#   velnoria_melody_bench     the melody of a line over an accompaniment panned
#                             away (bench/analysis/melody_pieces.py), with and
#                             without the part filter, beside the strongest
#                             bin of a spectrogram, scored with mir_eval
#                             (bench/analysis/melody_score.py); six pieces
#                             tuned on and nine held out
#   velnoria_notes_bench      the notes heard every 10 ms and the notes played,
#                             on pieces of piano, guitar and strings and as many
#                             held out (bench/analysis/note_pieces.py), beside a
#                             plain spectrogram's strongest bins, scored with
#                             mir_eval (bench/analysis/note_score.py), and the
#                             CPU for the four-minute piece of pieces.py
#   velnoria_note_view_bench  the piano roll's redraw while the song plays
#
#   tools/bench.sh [file]     file: the audio the engine benchmark uses instead
#                             of its generated 3-minute song
# The benchmarks measure CPU or time on this machine: run them when it is idle.
# The 60-minute MP3 is made once, as build-bench/hour.mp3.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

bash tools/setup.sh --test --bench
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench --target velnoria velnoria_e2e_bench velnoria_engine_bench velnoria_long_file_bench velnoria_decode_bench velnoria_export_bench velnoria_video_bench \
  velnoria_practice_bench velnoria_library_bench velnoria_analysis_bench velnoria_melody_bench velnoria_notes_bench velnoria_note_view_bench \
  -j"$jobs"

# One benchmark under its name.
bench() {
  echo
  echo "=== $1"
  shift
  "$@"
}
analysis() {
  # Debian's python3, where python3-mir-eval is.
  /usr/bin/python3 bench/analysis/pieces.py build-bench/analysis
  ./build-bench/bench/analysis/velnoria_analysis_bench build-bench/analysis
  /usr/bin/python3 bench/analysis/score.py build-bench/analysis
  # The other kinds of music, and those held out, in four formats each.
  for set in more held held2; do
    /usr/bin/python3 bench/analysis/more_pieces.py build-bench/analysis-$set $([ $set != more ] && echo --$set) --formats
    for dir in build-bench/analysis-$set build-bench/analysis-$set/mp3 build-bench/analysis-$set/ogg build-bench/analysis-$set/r48; do
      echo "--- $dir"
      ./build-bench/bench/analysis/velnoria_analysis_bench "$dir" >/dev/null
      /usr/bin/python3 bench/analysis/score.py "$dir"
    done
  done
}

melody() {
  # The pieces tuned on, then the held-out set.
  for set in tuned held; do
    /usr/bin/python3 bench/analysis/melody_pieces.py build-bench/melody-$set $([ $set = held ] && echo --held)
    ./build-bench/bench/analysis/velnoria_melody_bench build-bench/melody-$set
    /usr/bin/python3 bench/analysis/melody_score.py build-bench/melody-$set
  done
}

notes() {
  for set in tune held; do
    /usr/bin/python3 bench/analysis/note_pieces.py build-bench/notes-$set $([ $set = held ] && echo --held) >/dev/null
    ./build-bench/bench/analysis/velnoria_notes_bench build-bench/notes-$set >/dev/null
    echo "--- $set"
    /usr/bin/python3 bench/analysis/note_score.py build-bench/notes-$set
  done
  # The CPU for a song of four minutes (and the others of pieces.py).
  ./build-bench/bench/analysis/velnoria_notes_bench build-bench/analysis
}

# In build-bench, where it leaves the recordings of what it did not hear as meant.
bench velnoria_e2e_bench bash -c 'cd build-bench && ./bench/e2e/velnoria_e2e_bench --hour hour.mp3 --minutes "${E2E_MINUTES:-2}"'
bench velnoria_engine_bench ./build-bench/bench/engine/velnoria_engine_bench "$@"
bench velnoria_engine_bench_open ./build-bench/bench/engine/velnoria_engine_bench --silent-server
bench velnoria_long_file_bench ./build-bench/bench/engine/velnoria_long_file_bench build-bench/hour.mp3
bench velnoria_decode_bench ./build-bench/bench/engine/velnoria_decode_bench
bench velnoria_export_bench ./build-bench/bench/engine/velnoria_export_bench
bench velnoria_video_bench ./build-bench/bench/engine/velnoria_video_bench
bench velnoria_practice_bench ./build-bench/bench/practice/velnoria_practice_bench build-bench/hour.mp3
bench velnoria_library_bench ./build-bench/bench/practice/velnoria_library_bench
bench velnoria_analysis_bench analysis
bench velnoria_melody_bench melody
bench velnoria_notes_bench notes
bench velnoria_note_view_bench ./build-bench/bench/practice/velnoria_note_view_bench
