#!/usr/bin/env bash
# The bash completion offers exactly the long options that --help lists,
# those that take a value with their "=" (and so without a blank after).
#   usage: completion.sh path/to/kopel path/to/kopel.bash-completion
set -uo pipefail
kopel=$1 completion=$2
failed=0
fail() { echo "FAIL: $*"; failed=1; }

[ -f "$completion" ] || { echo "FAIL: no $completion"; exit 1; }
offered=$(bash -c '
    . "$1"
    COMP_WORDS=(kopel --); COMP_CWORD=1
    _kopel
    printf "%s\n" "${COMPREPLY[@]}"' _ "$completion" 2>&1 | grep -v '^$' | sort -u)
help=$("$kopel" --help) || { echo "FAIL: kopel --help"; exit 1; }
# Every long option that --help names, with "=" where it is shown taking a value.
listed=$(grep -oE -- '--[a-z][a-z-]*=?' <<<"$help" | sort -u)
valued=$(grep -E '=$' <<<"$listed" | sed 's/=$//')
expected=$( (grep -vE '=$' <<<"$listed" | grep -vxF -f <(printf '%s\n' $valued); grep -E '=$' <<<"$listed") | sort -u)
[ -n "$expected" ] || { echo "FAIL: --help lists no long option"; exit 1; }
while read -r option; do
    grep -qxF -- "$option" <<<"$offered" || fail "--help lists $option, the completion does not offer it"
done <<<"$expected"
while read -r option; do
    grep -qxF -- "$option" <<<"$expected" || fail "the completion offers $option, which --help does not list"
done <<<"$offered"
[ $failed = 0 ] && echo "$(wc -l <<<"$expected") long options, offered alike"
exit $failed
