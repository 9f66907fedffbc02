#!/bin/bash
# Installs the build as Debian lays it out and packs it as the two .deb
# packages, then checks them: each component's files and nothing else, each
# package's Depends drawn from the shared libraries (t2000-cli without Qt),
# the licence, changelog and README in /usr/share/doc/<package>/, the programs
# run from the unpacked packages, the manual pages render without a warning
# and hold their sections, the desktop entry is valid, the completion
# completes, and lintian finds no error and no warning where it is installed.
#
#   check_package.sh BUILD_DIR VERSION
set -u
build=$1
version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }
files_under() { (cd "$1" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort); }

expected_cli="usr/bin/t2000-cli
usr/share/bash-completion/completions/t2000-cli
usr/share/doc/t2000-cli/README.md
usr/share/doc/t2000-cli/changelog.gz
usr/share/doc/t2000-cli/copyright
usr/share/man/man1/t2000-cli.1.gz"
expected_window="usr/bin/t2000
usr/share/applications/t2000.desktop
usr/share/doc/t2000/README.md
usr/share/doc/t2000/changelog.gz
usr/share/doc/t2000/copyright
usr/share/icons/hicolor/256x256/apps/t2000.png
usr/share/icons/hicolor/scalable/apps/t2000.svg
usr/share/man/man1/t2000.1.gz
usr/share/t2000/Default.fnt"

# The install trees: the whole build, and each package's component alone. A
# file installed in no component would be in the whole tree but in neither
# package.
DESTDIR="$work/root" cmake --install "$build" --prefix /usr >"$work/install.log" 2>&1 ||
    { cat "$work/install.log" >&2; fail "cmake --install"; }
installed=$(files_under "$work/root")
[ "$installed" = "$(printf '%s\n%s\n' "$expected_cli" "$expected_window" | LC_ALL=C sort)" ] ||
    fail "the install tree holds:
$installed"
for component in cli window; do
    DESTDIR="$work/$component" cmake --install "$build" --prefix /usr --component "$component" \
        >"$work/install.log" 2>&1 || { cat "$work/install.log" >&2; fail "cmake --install --component $component"; }
done
[ "$(files_under "$work/cli")" = "$expected_cli" ] || fail "the cli component holds:
$(files_under "$work/cli")"
[ "$(files_under "$work/window")" = "$expected_window" ] || fail "the window component holds:
$(files_under "$work/window")"
file "$work/root/usr/share/icons/hicolor/256x256/apps/t2000.png" | grep -q 'PNG image data, 256 x 256' ||
    fail "the icon is not a 256 x 256 PNG"
grep -q '<svg ' "$work/root/usr/share/icons/hicolor/scalable/apps/t2000.svg" || fail "no SVG icon"
[ "$(stat -c %s "$work/root/usr/share/t2000/Default.fnt")" = 1024 ] || fail "the font is not 1,024 bytes"

# The documents: the licence in Debian's machine-readable form, the changelog
# whose latest entry is this version, the README with the keys of the JSON
# report.
for package in t2000-cli t2000; do
    doc="$work/root/usr/share/doc/$package"
    head -n1 "$doc/copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
        fail "$package: copyright is not in the machine-readable format"
    grep -qx 'License: MIT' "$doc/copyright" || fail "$package: copyright names no MIT licence"
    head=$(gzip -dc "$doc/changelog.gz" | head -n1)
    [ "$head" = "t2000 ($version) unstable; urgency=medium" ] || fail "$package: the changelog begins '$head'"
    cmp -s "$doc/README.md" "$(dirname "$0")/../../README.md" || fail "$package: README.md is not the project's"
done
[ "$(sed -n 3p "$(dirname "$0")/../../LICENSE")" = "Copyright (c) 2026 T2000 tape decoder developers" ] ||
    fail "LICENSE names no copyright"

# The packages.
(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/pack") >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; fail "cpack"; }
for package in t2000-cli t2000; do
    deb=$(ls "$work/pack/${package}_${version}_"*.deb 2>/dev/null | head -n1)
    if [ -z "$deb" ]; then
        fail "no .deb made for $package"
        continue
    fi
    [ "$(dpkg-deb -f "$deb" Package)" = "$package" ] || fail "$deb: Package is not $package"
    [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$package: Version is not $version"
    [ -n "$(dpkg-deb -f "$deb" Section)" ] || fail "$package: no Section"
    [ "$(dpkg-deb -f "$deb" Description | wc -l)" -gt 2 ] || fail "$package: no long description"
    case "$(dpkg-deb -f "$deb" Maintainer)" in
        *@localhost* | "") fail "$package: Maintainer '$(dpkg-deb -f "$deb" Maintainer)'" ;;
    esac
    depends=$(dpkg-deb -f "$deb" Depends)
    echo "$package Depends: $depends"
    if [ "$package" = t2000-cli ]; then
        needed="libsndfile1 libsoxr0"
        expected=$expected_cli
        grep -qi 'libqt' <<<"$depends" && fail "t2000-cli depends on Qt: $depends"
    else
        needed="libqt6widgets6 libsndfile1 libsoxr0"
        expected=$expected_window
    fi
    for lib in $needed; do
        case ", $depends," in *", $lib "* | *", $lib,"*) ;; *) fail "$package: Depends lacks $lib" ;; esac
    done
    packed=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||' | LC_ALL=C sort)
    [ "$packed" = "$expected" ] || fail "$package holds:
$packed"
    dpkg-deb -x "$deb" "$work/unpacked-$package"
    if command -v lintian >/dev/null; then
        report=$(lintian --fail-on error,warning "$deb" 2>&1) || fail "lintian on $package:
$report"
        report=$(grep -v '^running with root privileges' <<<"$report")
        [ -z "$report" ] || echo "lintian on $package: $report"
    fi
done
if [ -d "$work/unpacked-t2000-cli" ]; then
    out=$("$work/unpacked-t2000-cli/usr/bin/t2000-cli" --version 2>&1) || fail "t2000-cli --version ended with $?"
    [ "$out" = "t2000-cli $version" ] || fail "t2000-cli --version says '$out'"
fi
if [ -d "$work/unpacked-t2000" ]; then
    out=$("$work/unpacked-t2000/usr/bin/t2000" -V 2>&1) || fail "t2000 -V ended with $?"
    [ "$out" = "t2000 $version" ] || fail "t2000 -V says '$out'"
fi
command -v lintian >/dev/null || echo "lintian is not installed: the packages are not checked by it"

# The manual pages, as Debian's checks render them: no warning, the sections
# an installed page is expected to have, -V among the options, and every file
# a page names under /usr/share/doc installed by the page's package.
for page in "$work"/root/usr/share/man/man1/*.1.gz; do
    name=$(basename "$page" .1.gz)
    warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z \
        "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$name.1: $warnings"
    text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>/dev/null | col -b)
    for section in NAME SYNOPSIS DESCRIPTION OPTIONS FILES BUGS AUTHOR COPYRIGHT 'SEE ALSO'; do
        grep -qx "$section" <<<"$text" || fail "$name.1 has no $section section"
    done
    sed -n '/^OPTIONS$/,/^[A-Z]/p' <<<"$text" | grep -q -- '-V, --version' ||
        fail "$name.1 lists no -V, --version under OPTIONS"
    grep -q 'MIT' <<<"$(sed -n '/^COPYRIGHT$/,/^[A-Z]/p' <<<"$text")" || fail "$name.1: COPYRIGHT names no MIT"
    [ "$name" = t2000-cli ] && component=cli || component=window
    for path in $(gzip -dc "$page" | grep -o '/usr/share/doc/[^ ]*' | sed 's/\\-/-/g; s/[.,]*$//' | sort -u); do
        [ -f "$work/$component$path" ] || fail "$name.1 names $path, which its package does not hold"
    done
done
gzip -dc "$work/root/usr/share/man/man1/t2000-cli.1.gz" | grep -q 'share/doc/t2000\\-cli/README.md' ||
    fail "t2000-cli.1 does not name the installed README for the JSON keys"

# The desktop entry.
if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$work/root/usr/share/applications/t2000.desktop" || fail "desktop entry"
else
    echo "desktop-file-validate is not installed: the desktop entry is not validated"
fi

# The completion offers the commands, each command's options as its --help
# lists them, and the values of an option.
complete_words() {
    bash -c '. "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _t2000_cli
             printf "%s\n" "${COMPREPLY[@]}"' _ "$work/root/usr/share/bash-completion/completions/t2000-cli" "$@"
}
[ "$(complete_words t2000-cli s)" = scan ] || fail "completion of 's'"
[ "$(complete_words t2000-cli scan x.wav --method r)" = robust ] || fail "completion of --method r"
for command in decode scan report; do
    offered=$(complete_words t2000-cli "$command" -- | LC_ALL=C sort)
    listed=$("$build/bin/t2000-cli" "$command" --help | grep -o -- '^  -[-a-zA-Z]*\(, --[-a-z]*\)\?' |
        tr ',' '\n' | tr -d ' ' | grep -- '^--' | LC_ALL=C sort)
    for option in $listed; do
        grep -qx -- "$option" <<<"$offered" || fail "completion of $command lacks $option"
    done
done
exit $failed
