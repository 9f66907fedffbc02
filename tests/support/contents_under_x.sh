#!/usr/bin/env bash
# The window driven by keys under an X server (Xvfb), as a user drives it:
# t2000 RECORDING, Ctrl+T, Down to the file, Return, then a click on to XEX;
# out.xex must hold the file's bytes. On multi_three.wav the third program,
# on worn.wav (read only by the robust decoder) its one program.
#
#   contents_under_x.sh T2000 MAKE_WINDOW_TAPES
#
# Exits 77 (skipped) when Xvfb or xdotool is missing.
set -euo pipefail
t2000=$(realpath "$1")
make_tapes=$(realpath "$2")
command -v Xvfb >/dev/null && command -v xdotool >/dev/null || {
    echo "Xvfb or xdotool is not installed: skipped"
    exit 77
}

work=$(mktemp -d)
xvfb=
app=
cleanup() {
    [ -n "$app" ] && kill "$app" 2>/dev/null || true
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

"$make_tapes" "$work"

# A display of its own: Xvfb writes the number it took.
exec 3> "$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 2>"$work/xvfb.log" &
xvfb=$!
exec 3>&-
# A loaded machine may take a while to start it.
for _ in $(seq 600); do
    [ -s "$work/display" ] && break
    sleep 0.05
done
[ -s "$work/display" ] || {
    echo "Xvfb did not start:" >&2
    cat "$work/xvfb.log" >&2
    exit 1
}
export DISPLAY=:$(head -n1 "$work/display")
# The display is taken once a client can connect to it.
for _ in $(seq 600); do
    xdotool getdisplaygeometry >/dev/null 2>&1 && break
    sleep 0.05
done
export QT_QPA_PLATFORM=xcb
export XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
# What the window remembers between runs stays in the scratch folder.
export XDG_CONFIG_HOME=$work/config

# Waits for a top-level window of the exact title; prints its id.
window() {
    local id
    for _ in $(seq 600); do
        id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n1) || true
        [ -n "$id" ] && { echo "$id"; return 0; }
        sleep 0.05
    done
    echo "no window '$1'" >&2
    return 1
}

# Runs one recording: the keys after Ctrl+T pick the file.
drive() {
    local recording=$1 expected=$2
    shift 2
    rm -f "$work/out.xex"
    (cd "$work" && exec "$t2000" "$recording") &
    app=$!
    local main
    main=$(window "T2000 tape decoder.*")
    # Open has read the recording once close is enabled; give it a moment.
    sleep 1
    xdotool windowfocus --sync "$main"
    xdotool key --clearmodifiers ctrl+t
    local contents
    contents=$(window "Tape contents")
    xdotool windowfocus --sync "$contents"
    sleep 5 # the scan of a recording of a few seconds, on a busy machine too
    local k
    for k in "$@"; do
        xdotool key "$k"
        sleep 0.1
    done
    xdotool key Return
    sleep 0.5
    # to XEX: at 504, 8 in the main window, 75 x 25.
    xdotool mousemove --window "$main" 541 20 click 1
    for _ in $(seq 100); do
        [ -s "$work/out.xex" ] && break
        sleep 0.05
    done
    sleep 0.2
    kill "$app" 2>/dev/null || true
    wait "$app" 2>/dev/null || true
    app=
    if ! cmp "$work/out.xex" "$work/$expected"; then
        echo "FAILED: $recording: out.xex is not $expected" >&2
        return 1
    fi
    echo "ok: $recording: out.xex holds $expected"
}

drive multi_three.wav multi_three.3.xex Down Down
drive worn.wav worn.xex
