#!/bin/sh
# A sample writer given --help shows its usage, and one given an unknown
# option or a wrong number of arguments refuses; neither writes a file.
set -u
program=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
fail() { echo "$program: $*" >&2; exit 1; }

"$program" --help >out 2>err || fail "--help ended with $?"
grep -q '^usage: ' out || fail "--help shows no usage"
"$program" -h >/dev/null 2>&1 || fail "-h ended with $?"
for args in "--bogus" "-x" "a.wav b.wav" ""; do
    # shellcheck disable=SC2086
    "$program" $args >/dev/null 2>err
    status=$?
    [ "$status" -eq 2 ] || fail "'$args' ended with $status, not 2"
    [ -s err ] || fail "'$args' says nothing"
done
[ -z "$(ls -A | grep -v '^out$\|^err$')" ] || fail "wrote $(ls -A)"
"$program" made.wav || fail "a path ended with $?"
[ -s made.wav ] || fail "wrote no recording"
