#!/usr/bin/env bash
# Renders an HTML page in headless Chromium to a PNG of the given size (the
# top of the page, as a browser window of that size shows it).
#
#   tools/report_screenshot.sh PAGE.html OUT.png [WIDTHxHEIGHT]   default 1200x1600
#
# Installs Debian's chromium when it is missing. The browser runs with a new,
# empty profile that is removed afterwards, and with its background traffic
# (updates, sync, component downloads) switched off; the page needs nothing
# from the network.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/setup.sh

usage="usage: tools/report_screenshot.sh PAGE.html OUT.png [WIDTHxHEIGHT]"
for arg in "$@"; do
    case $arg in
    -h | --help) echo "$usage"; exit 0 ;;
    -*) echo "report_screenshot.sh: unknown option '$arg'" >&2; echo "$usage" >&2; exit 2 ;;
    esac
done
[ $# -ge 2 ] && [ $# -le 3 ] || { echo "$usage" >&2; exit 2; }
page=${1:?usage: tools/report_screenshot.sh PAGE.html OUT.png [WIDTHxHEIGHT]}
out=${2:?usage: tools/report_screenshot.sh PAGE.html OUT.png [WIDTHxHEIGHT]}
size=${3:-1200x1600}
[[ "$size" =~ ^([0-9]+)x([0-9]+)$ ]] || { echo "size must be WIDTHxHEIGHT, e.g. 1200x1600" >&2; exit 2; }
width=${BASH_REMATCH[1]}
height=${BASH_REMATCH[2]}
[ -f "$page" ] || { echo "no such page: $page" >&2; exit 2; }
page=$(realpath "$page")
case "$out" in /*) ;; *) out="$PWD/$out" ;; esac

t2000_install chromium
browser=$(command -v chromium || true)
[ -n "$browser" ] || { echo "chromium is not installed" >&2; exit 1; }

profile=$(mktemp -d)
trap 'rm -rf "$profile"' EXIT
flags=(--headless --disable-gpu --no-first-run --disable-background-networking
       --disable-component-update --disable-sync --user-data-dir="$profile"
       --hide-scrollbars --window-size="$width,$height" --screenshot="$out")
# Chromium's sandbox refuses to start as root.
[ "$(id -u)" -eq 0 ] && flags+=(--no-sandbox)

rm -f "$out"
HOME="$profile" timeout 120 "$browser" "${flags[@]}" "file://$page" >"$profile/log" 2>&1 || true
if [ ! -s "$out" ]; then
    echo "chromium wrote no picture:" >&2
    cat "$profile/log" >&2
    exit 1
fi
echo "wrote $out (${width}x${height})"
