#!/usr/bin/env bash
# Takes a screenshot of the velnoria window as a person sees it, on a virtual
# X display (Xvfb), then closes the window with its "終" button.
#
#   tools/screenshot.sh [--panel [--size WxH]] [BUILD_DIR [OUT_DIR]] [-- PROGRAM_ARGS...]
#
# BUILD_DIR defaults to build-app beside this folder; OUT_DIR to BUILD_DIR.
# Writes OUT_DIR/velnoria-window.png (the window alone) and
# OUT_DIR/velnoria-screen.png (the whole display, any box included).
# --panel presses P once the window is up and waits for the practice panel
# to unfold; --size then makes the window W by H pixels, as a user drags its
# corner (the panel takes the room). PROGRAM_ARGS go to the program (a song, --from, --to...). The
# program runs as a copy in a scratch folder, with settings and a song
# library of its own, so the picture shows a first start and leaves no
# settings behind. The picture in the README was taken so:
#   tools/screenshot.sh --panel build /tmp/shot -- --from 6.3 --to 15.75 etude.wav
# with etude.wav made by sox and the picture optimised by optipng
# (docs/testing.md says how).
# Needs xvfb, xauth, xdotool and imagemagick (tools/setup.sh --test). When
# pulseaudio is there, a private sound server with a null sink stands in for a
# sound card, so that the output opens; without it the window shows its
# "Can't initialize device" box, which the screen picture then shows too.
# A window manager found on the PATH (openbox, twm, ...) draws the title bar.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
panel=0
size=""
dirs=()
while [ $# -gt 0 ]; do
  case "$1" in
    --panel) panel=1; shift ;;
    --size) size="${2:-}"; shift 2 ;;
    --) shift; break ;;
    -*) echo "screenshot: unknown option '$1'" >&2; exit 2 ;;
    *) dirs+=("$1"); shift ;;
  esac
done
build="${dirs[0]:-$here/build-app}"
out="${dirs[1]:-$build}"
program="$build/app/velnoria"
[ -x "$program" ] || { echo "screenshot: no program at $program (build it first)" >&2; exit 2; }
for tool in xvfb-run xdotool import; do
  command -v "$tool" >/dev/null || { echo "screenshot: $tool is missing (tools/setup.sh --test)" >&2; exit 2; }
done
mkdir -p "$out"
out="$(cd "$out" && pwd)"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cat >"$work/inside.sh" <<'INSIDE'
#!/usr/bin/env bash
set -uo pipefail
program="$1"; out="$2"; work="$3"; panel="$4"; size="$5"; shift 5
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; wait 2>/dev/null; }
trap cleanup EXIT

for wm in openbox twm fluxbox xfwm4 metacity; do
  if command -v "$wm" >/dev/null; then "$wm" >/dev/null 2>&1 & pids+=($!); sleep 1; break; fi
done

if command -v pulseaudio >/dev/null; then
  export XDG_RUNTIME_DIR="$work/run"; mkdir -p -m 700 "$XDG_RUNTIME_DIR"
  export PULSE_RUNTIME_PATH="$XDG_RUNTIME_DIR/pulse"
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --disable-shm=yes \
    -L module-null-sink -L module-native-protocol-unix >"$work/pulse.log" 2>&1 & pids+=($!)
  for _ in $(seq 50); do [ -S "$PULSE_RUNTIME_PATH/native" ] && break; sleep 0.1; done
fi

# A copy of its own: the settings file is kept beside the program.
mkdir -p "$work/program" "$work/data"
cp "$program" "$work/program/velnoria"
export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"
"$work/program/velnoria" "$@" >"$work/program.log" 2>&1 & app=$!
win=""
for _ in $(seq 100); do
  win="$(xdotool search --onlyvisible --name '^velnoriav1\.2$' 2>/dev/null | head -1 || true)"
  [ -n "$win" ] && break
  kill -0 "$app" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$win" ]; then
  echo "screenshot: the window did not appear" >&2; cat "$work/program.log" >&2; exit 1
fi
sleep 1.5   # start-up, first paint
if [ "$panel" -eq 1 ]; then
  height() { xdotool getwindowgeometry "$win" | sed -n 's/.*Geometry: [0-9]*x\([0-9]*\).*/\1/p'; }
  before="$(height)"
  xdotool windowactivate --sync "$win" 2>/dev/null || xdotool windowfocus --sync "$win"
  xdotool key --clearmodifiers p
  for _ in $(seq 50); do [ "$(height)" != "$before" ] && break; sleep 0.1; done
  if [ "$(height)" = "$before" ]; then
    echo "screenshot: the practice panel did not open" >&2; exit 1
  fi
  if [ -n "$size" ]; then
    xdotool windowsize --sync "$win" "${size%x*}" "${size#*x}" || true
  fi
  sleep 5     # the overview filling in (and a count-in over)
fi
import -window root "$out/velnoria-screen.png"
# The window with its frame when a window manager drew one.
frame="$(xdotool search --onlyvisible --name '^velnoriav1\.2$' getwindowpid %@ >/dev/null 2>&1; echo "$win")"
import -frame -window "$frame" "$out/velnoria-window.png"

if kill -0 "$app" 2>/dev/null; then
  # A click on "終" (end) closes the window and ends the program.
  xdotool mousemove --window "$win" 342 28 click 1
  for _ in $(seq 50); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$app" 2>/dev/null; then
    echo "screenshot: the program did not end after a click on its end button" >&2
    kill "$app"; exit 1
  fi
fi
wait "$app"; rc=$?
echo "screenshot: program ended with status $rc"
[ "$rc" -eq 0 ] || { cat "$work/program.log" >&2; exit 1; }
INSIDE
chmod +x "$work/inside.sh"

xvfb-run -a -s "-screen 0 1024x768x24 -dpi 96" "$work/inside.sh" "$program" "$out" "$work" "$panel" "$size" "$@"
echo "screenshot: $out/velnoria-window.png and $out/velnoria-screen.png"
