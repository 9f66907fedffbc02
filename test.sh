#!/usr/bin/env bash
# Builds the program (installing what the build needs), checks that the tree
# is formatted, and runs every test headless through CTest. The build treats
# warnings as errors.
set -euo pipefail
cd "$(dirname "$0")"
. tools/setup.sh
t2000_build
t2000_check_format
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/runtime" "$scratch/config"
chmod 700 "$scratch/runtime"
export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$scratch/runtime" XDG_CONFIG_HOME="$scratch/config"
ctest --test-dir build --output-on-failure -j"$(nproc)"

# A short fuzzing run of every target, where clang and its fuzzer are here.
if command -v clang++ >/dev/null && ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a \
    >/dev/null 2>&1; then
    tools/fuzz.sh 20
else
    echo "== clang with libFuzzer is not installed: no fuzzing run"
fi

echo "== The same tests under AddressSanitizer and UndefinedBehaviorSanitizer"
t2000_build_sanitized
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan --output-on-failure -j"$(nproc)"
