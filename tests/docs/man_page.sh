#!/usr/bin/env bash
# The manual page of the build: its paths filled in, every long option and
# every switch of --help described, and (where man is installed) shown
# without a complaint in 80 columns.
#   usage: man_page.sh path/to/kopel path/to/kopel.1
set -uo pipefail
kopel=$1 page=$2
failed=0
fail() { echo "FAIL: $*"; failed=1; }

[ -f "$page" ] || { echo "FAIL: no $page"; exit 1; }
grep -n '@[A-Z_]*@' "$page" && fail "$page has names that were not filled in"
grep -q '^\.I /.*/user-guide\.md' "$page" || fail "FILES does not name the user guide's place"

# The page spells "-" as "\-".
plain=$(sed 's/\\-/-/g' "$page")
help=$("$kopel" --help)
for option in $(grep -oE -- '--[a-z][a-z-]*' <<<"$help" | sort -u); do
    grep -qF -- "$option" <<<"$plain" || fail "$option is in --help but not in the manual page"
done
# The program's switches, "/HIdden" in --help, as ".BR /HIDDEN" in the page.
for switch in $(grep -oE '^  /[A-Za-z]+' <<<"$help" | tr a-z A-Z); do
    grep -qE "^\.BR $switch[ :]" <<<"$plain" || fail "$switch is in --help but not in the manual page"
done

if command -v man >/dev/null; then
    warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man warns: $warnings"
    wide=$(MANWIDTH=80 man -l "$page" 2>/dev/null | awk 'length($0) > 80')
    [ -z "$wide" ] || fail "lines wider than 80 columns: $wide"
else
    echo "man is not installed: the page's rendering is not checked"
fi
exit $failed
