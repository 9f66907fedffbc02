#!/usr/bin/env bash
# Starts the window program under a virtual X display, saves a PNG of the
# window, and stops what it started.
#
#   tools/screenshot.sh OUT.png            the window as it starts
#   tools/screenshot.sh --demo OUT.png     after opening build/samples/demo.wav and
#                                          running average, make, Find header
#                                          and selecting the first block, with
#                                          a symbol's pulse in the waveform window
#
# Needs the build (./run.sh or ./test.sh first) and xvfb, xauth, xdotool and
# imagemagick, which it installs when they are missing.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/setup.sh

usage="usage: tools/screenshot.sh [--demo] OUT.png"
demo=0
if [ "${1:-}" = "--demo" ]; then
    demo=1
    shift
fi
case ${1:-} in
-h | --help) echo "$usage"; exit 0 ;;
-*) echo "screenshot.sh: unknown option '$1'" >&2; echo "$usage" >&2; exit 2 ;;
esac
[ $# -eq 1 ] || { echo "$usage" >&2; exit 2; }
out=${1:?usage: tools/screenshot.sh [--demo] OUT.png}
case "$out" in /*) ;; *) out="$PWD/$out" ;; esac

t2000_install xvfb xauth xdotool imagemagick
[ -x build/bin/t2000 ] || t2000_build

display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
app=
cleanup() {
    [ -n "$app" ] && kill "$app" 2>/dev/null || true
    kill "$xvfb" 2>/dev/null || true
    wait 2>/dev/null || true
}
trap cleanup EXIT
export DISPLAY=$display QT_QPA_PLATFORM=xcb
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done 2>/dev/null || sleep 1

workdir=$(mktemp -d)
(cd "$workdir" && exec "$OLDPWD/build/bin/t2000") &
app=$!
win=
for _ in $(seq 100); do
    win=$(xdotool search --name "T2000 tape decoder" 2>/dev/null | head -n1) && [ -n "$win" ] && break
    sleep 0.1
done
[ -n "$win" ] || { echo "the window did not appear" >&2; exit 1; }
sleep 0.5

# Clicks at a point of the window's client area.
click() {
    xdotool mousemove --window "$win" "$1" "$2" click 1
    sleep "${3:-0.3}"
}

if [ "$demo" = 1 ]; then
    [ -f build/samples/demo.wav ] || { echo "build/samples/demo.wav is missing: build first" >&2; exit 1; }
    click 52 20 1                       # Open
    xdotool type --delay 5 "$PWD/build/samples/demo.wav"
    xdotool key Return
    sleep 1
    click 124 20                        # average
    click 200 20 3                      # make
    click 404 20 1                      # Find header
    click 243 420 1                     # the first candidate row
    click 89 241                        # a symbol of the grid: its pulse in the window
fi

import -window "$win" "$out"
echo "wrote $out"
