#!/bin/bash
# Installs the build as Debian lays it out and packs it as a .deb, then
# checks both: the installed files and nothing else, the package's Depends
# drawn from the shared libraries, the programs run from the unpacked
# package, the manual pages render without a warning, the desktop entry is
# valid and the completion completes.
#
#   check_package.sh BUILD_DIR VERSION
set -u
build=$1
version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

# The install tree.
DESTDIR="$work/root" cmake --install "$build" --prefix /usr >"$work/install.log" 2>&1 ||
    { cat "$work/install.log" >&2; fail "cmake --install"; }
expected="usr/bin/t2000
usr/bin/t2000-cli
usr/share/applications/t2000.desktop
usr/share/bash-completion/completions/t2000-cli
usr/share/icons/hicolor/256x256/apps/t2000.png
usr/share/icons/hicolor/scalable/apps/t2000.svg
usr/share/man/man1/t2000-cli.1.gz
usr/share/man/man1/t2000.1.gz
usr/share/t2000/Default.fnt"
installed=$(cd "$work/root" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort)
[ "$installed" = "$expected" ] || fail "the install tree holds:
$installed"
file "$work/root/usr/share/icons/hicolor/256x256/apps/t2000.png" | grep -q 'PNG image data, 256 x 256' ||
    fail "the icon is not a 256 x 256 PNG"
grep -q '<svg ' "$work/root/usr/share/icons/hicolor/scalable/apps/t2000.svg" || fail "no SVG icon"
[ "$(stat -c %s "$work/root/usr/share/t2000/Default.fnt")" = 1024 ] || fail "the font is not 1,024 bytes"

# The package.
(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/pack") >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; fail "cpack"; }
deb=$(ls "$work"/pack/t2000_*.deb 2>/dev/null | head -n1)
if [ -z "$deb" ]; then
    fail "no .deb made"
else
    depends=$(dpkg-deb -f "$deb" Depends)
    echo "Depends: $depends"
    for lib in libqt6widgets6 libsndfile1 libsoxr0; do
        case ", $depends," in *", $lib "* | *", $lib,"*) ;; *) fail "Depends lacks $lib" ;; esac
    done
    [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "Version is not $version"
    [ -n "$(dpkg-deb -f "$deb" Section)" ] || fail "no Section"
    [ "$(dpkg-deb -f "$deb" Description | wc -l)" -gt 2 ] || fail "no long description"
    packed=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||' | LC_ALL=C sort)
    [ "$packed" = "$expected" ] || fail "the package holds:
$packed"
    dpkg-deb -x "$deb" "$work/unpacked"
    out=$("$work/unpacked/usr/bin/t2000-cli" --version 2>&1) || fail "t2000-cli --version ended with $?"
    [ "$out" = "t2000-cli $version" ] || fail "t2000-cli --version says '$out'"
    out=$("$work/unpacked/usr/bin/t2000" -V 2>&1) || fail "t2000 -V ended with $?"
    [ "$out" = "t2000 $version" ] || fail "t2000 -V says '$out'"
fi

# The manual pages, as Debian's checks render them.
for page in "$work"/root/usr/share/man/man1/*.1.gz; do
    warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z \
        "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
    MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q '^NAME' || fail "$(basename "$page") shows no NAME"
done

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
for command in decode scan; do
    offered=$(complete_words t2000-cli "$command" -- | LC_ALL=C sort)
    listed=$("$build/bin/t2000-cli" "$command" --help | grep -o -- '^  -[-a-zA-Z]*\(, --[-a-z]*\)\?' |
        tr ',' '\n' | tr -d ' ' | grep -- '^--' | LC_ALL=C sort)
    for option in $listed; do
        grep -qx -- "$option" <<<"$offered" || fail "completion of $command lacks $option"
    done
done
exit $failed
