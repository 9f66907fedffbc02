#!/usr/bin/env bash
# Builds the fuzz targets with clang in build-fuzz/ and runs each of them for
# SECONDS (default 20) on a working corpus grown from the synthesizer's seeds.
# Any crash, sanitizer finding or report that does not parse stops the run
# with the failing input saved under build-fuzz/findings/.
#
#   tools/fuzz.sh [SECONDS] [TARGET...]      targets: road report audio
set -euo pipefail
cd "$(dirname "$0")/.."
usage="usage: tools/fuzz.sh [SECONDS] [TARGET...]      targets: road report audio"
case ${1:-} in -h | --help) echo "$usage"; exit 0 ;; esac
seconds=${1:-20}
[[ "$seconds" =~ ^[0-9]+$ ]] || { echo "fuzz.sh: SECONDS must be a number, not '$seconds'" >&2; echo "$usage" >&2; exit 2; }
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(road report audio)
for t in "${targets[@]}"; do
    case $t in road | report | audio) ;; *) echo "fuzz.sh: unknown target '$t'" >&2; echo "$usage" >&2; exit 2 ;; esac
done

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DT2000_FUZZ=ON -DT2000_WERROR=OFF -DT2000_BENCH=OFF -DBUILD_TESTING=OFF >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target fuzz_seeds "${targets[@]/%/_fuzz}"

mkdir -p build-fuzz/findings
for t in "${targets[@]}"; do
    corpus=build-fuzz/corpus/$t
    mkdir -p "$corpus"
    echo "== fuzzing $t for ${seconds}s"
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        LSAN_OPTIONS=suppressions="$PWD/fuzz/lsan.supp" \
        build-fuzz/bin/${t}_fuzz "$corpus" build-fuzz/seeds/$t \
        -max_total_time="$seconds" -max_len=200000 -rss_limit_mb=2048 -timeout=10 \
        -artifact_prefix=build-fuzz/findings/$t- -print_final_stats=1 2>build-fuzz/$t.log ||
        { tail -40 build-fuzz/$t.log; echo "fuzz target $t found a fault" >&2; exit 1; }
    grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb)|cov:' build-fuzz/$t.log | tail -3
done
