#!/usr/bin/env bash
# Installs the Debian packages velnoria needs to build, run and test, when any
# of them is missing. Safe to run again.
#   tools/setup.sh            building and running
#   tools/setup.sh --test     and the end-to-end and fuzz tools
#   tools/setup.sh --bench    and the command-line stretchers the engine
#                             benchmark compares against; fluidsynth, its
#                             General MIDI sound font and mir_eval, which
#                             render and score the analysis benchmark's pieces
#   tools/setup.sh --pipewire and PipeWire with its PulseAudio service, for
#                             the end-to-end runs on it (tools/pipewire.sh).
#                             On a desktop that runs PulseAudio, installing
#                             pipewire-pulse enables its user service beside
#                             PulseAudio's at the next login: ask before.
# The options can be combined (tools/setup.sh --test --bench).
set -euo pipefail

with_test=0
with_bench=0
with_pipewire=0
for arg in "$@"; do
  case "$arg" in
    --test) with_test=1 ;;
    --bench) with_bench=1 ;;
    --pipewire) with_pipewire=1 ;;
    *) echo "setup: unknown option '$arg' (expected --test, --bench or --pipewire)" >&2; exit 2 ;;
  esac
done

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-translations-l10n fonts-noto-cjk
  libpulse-dev libdbus-1-dev portaudio19-dev libasound2-dev libjack-jackd2-dev libsndfile1-dev libmpg123-dev libopenmpt-dev libavformat-dev libavcodec-dev libavutil-dev libswscale-dev librubberband-dev libsoxr-dev libfftw3-dev
  libsqlite3-dev libqm-dsp-dev
  libgtest-dev
)
if [ $with_test -eq 1 ]; then
  # End-to-end runs: a virtual display, a sound server with a null sink and the
  # tools that drive and record them; a private session bus and its command-line
  # clients for the media-player interface; the validators of the desktop
  # entry and of the software centres' description (appstreamcli);
  # clang's runtime for the fuzzers; clang-format for the layout check;
  # poppler's pdfinfo and pdftotext, which read the chord sheet's PDF back.
  packages+=(xvfb xauth xdotool x11-utils openbox tesseract-ocr tesseract-ocr-eng tesseract-ocr-jpn pulseaudio pulseaudio-utils libasound2-plugins sox
             dbus-daemon dbus-bin libglib2.0-bin desktop-file-utils appstream
             clang clang-format libclang-rt-14-dev imagemagick poppler-utils)
fi
if [ $with_bench -eq 1 ]; then
  # The rubberband and soundstretch programs, run by velnoria_engine_bench;
  # mpv, the peer velnoria_e2e_bench plays beside it.
  # fluidsynth, fluid-soundfont-gm and python3-mir-eval: the analysis
  # benchmark's pieces rendered and scored; lame and vorbis-tools (with sox,
  # above), the same pieces as MP3, Ogg and at 48 kHz.
  packages+=(rubberband-cli soundstretch mpv fluidsynth fluid-soundfont-gm python3-mir-eval lame vorbis-tools)
fi
if [ $with_pipewire -eq 1 ]; then
  packages+=(pipewire wireplumber pipewire-pulse)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
