#!/usr/bin/env bash
# Builds the program (installing what the build needs) and starts the window.
set -euo pipefail
cd "$(dirname "$0")"
. tools/setup.sh
t2000_build
exec build/bin/t2000
