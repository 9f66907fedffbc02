#!/usr/bin/env bash
# Makes the README's picture of a scan report: a synthesized recording of
# three files, one with a dropout across its data block, scanned with
# --html, and the page rendered in headless Chromium.
#
#   tools/report_picture.sh [OUT.png]      default docs/report.png
set -euo pipefail
cd "$(dirname "$0")/.."
usage="usage: tools/report_picture.sh [OUT.png]"
case ${1:-} in
-h | --help) echo "$usage"; exit 0 ;;
-*) echo "report_picture.sh: unknown option '$1'" >&2; echo "$usage" >&2; exit 2 ;;
esac
[ $# -le 1 ] || { echo "$usage" >&2; exit 2; }
out=${1:-docs/report.png}
. tools/setup.sh
t2000_build
work=build/report-picture
rm -rf "$work"
mkdir -p "$work"
build/bin/make_box "$work/box.wav"
# Exit status 4: one file is not ok, as intended.
build/bin/t2000-cli scan "$work/box.wav" --out-dir "$work/files" --html "$work/report.html" \
    >/dev/null || [ $? -eq 4 ]
tools/report_screenshot.sh "$work/report.html" "$out" 1100x1500
echo "Wrote $out from $work/report.html"
