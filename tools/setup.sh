# Sourced by run.sh and test.sh: installs the Debian packages the build needs
# when they are missing, then configures and builds in build/.
t2000_packages=(cmake ninja-build g++ pkg-config qt6-base-dev libgtest-dev libbenchmark-dev
                clang-format fonts-liberation2 fonts-wine libcli11-dev nlohmann-json3-dev
                libsndfile1-dev libsoxr-dev libssl-dev zlib1g-dev python3 python3-html5lib
                dpkg-dev file man-db desktop-file-utils lintian xvfb xdotool
                dosfstools fusefat)

t2000_install() {
    local missing=()
    local p
    for p in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$p")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
        "${missing[@]}"
}

t2000_build() {
    t2000_install "${t2000_packages[@]}"
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build build -j"$(nproc)"
}

# A Debug build with AddressSanitizer and UndefinedBehaviorSanitizer in
# build-asan/, without the benchmarks; any finding stops the test that made it.
# The Release build holds the warnings to errors: the sanitizers make GCC warn
# falsely about bounds it can no longer see.
t2000_build_sanitized() {
    cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DT2000_BENCH=OFF -DT2000_WERROR=OFF \
        -DCMAKE_CXX_FLAGS="-O1 -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer" \
        -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
    cmake --build build-asan -j"$(nproc)"
}

# Every C++ file of the tree must be as the project's .clang-format lays it
# out; the check lists the files that are not.
t2000_check_format() {
    local files
    mapfile -t files < <(git ls-files -co --exclude-standard '*.cpp' '*.h')
    [ ${#files[@]} -eq 0 ] && return 0
    if ! clang-format --dry-run -Werror "${files[@]}"; then
        echo "Formatting differs from .clang-format: run clang-format -i on the files above" >&2
        return 1
    fi
}
