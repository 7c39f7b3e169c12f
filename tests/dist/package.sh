#!/usr/bin/env bash
# The Debian package of the build: made with CPack, unpacked into a scratch
# root as dpkg would install it, and the program run from there; the man
# page names where its documents are, and those are there; the bash
# completion offers every long option of --help.
#   usage: package.sh BUILD_DIR
set -uo pipefail
build=$(realpath "$1")
work=$(mktemp -d "${TMPDIR:-/tmp}/kopel-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }
for tool in cpack dpkg-deb dpkg-shlibdeps; do
    command -v $tool >/dev/null || { echo "no $tool here (apt-get install dpkg-dev): skipped"; exit 77; }
done

(cd "$work" && cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) ||
    { cat "$work/cpack.log"; echo "FAIL: cpack"; exit 1; }
deb=$(ls "$work"/out/kopel_*.deb 2>/dev/null | head -1)
[ -n "$deb" ] || { cat "$work/cpack.log"; echo "FAIL: no package made"; exit 1; }
echo "made $(basename "$deb"): $(dpkg-deb -f "$deb" Depends)"
[ "$(dpkg-deb -f "$deb" Package)" = kopel ] || fail "the package is not called kopel"

root="$work/root"
dpkg -x "$deb" "$root" || { echo "FAIL: dpkg -x"; exit 1; }
version=$("$root/usr/bin/kopel" --version) || fail "kopel --version from the package failed"
[ "$version" = "$("$build/kopel" --version)" ] || fail "the package's kopel says '$version'"
echo "$root/usr/bin/kopel --version: $version"

page="$root/usr/share/man/man1/kopel.1"
[ -f "$page" ] || fail "no manual page"
grep -q '^\.I /usr/share/doc/kopel/user-guide\.md' "$page" || fail "the manual page does not name /usr/share/doc/kopel"
grep -q '@[A-Z_]*@' "$page" && fail "the manual page has names not filled in"
for doc in user-guide.md virtual-cable.md terminal.md; do
    [ -f "$root/usr/share/doc/kopel/$doc" ] || fail "no $doc"
done

completion="$root/usr/share/bash-completion/completions/kopel"
[ -f "$completion" ] || fail "no bash completion"
offered=$(bash -c '
    . "$1"
    COMP_WORDS=(kopel --); COMP_CWORD=1
    _kopel
    printf "%s\n" "${COMPREPLY[@]}"' _ "$completion" 2>&1 | sed 's/=$//' | sort -u)
for option in $("$build/kopel" --help | grep -oE '^  --[a-z][a-z-]*' | sort -u); do
    grep -qx -- "$option" <<<"$offered" || fail "the completion does not offer $option"
done
one=$(bash -c '. "$1"; COMP_WORDS=(kopel --skip); COMP_CWORD=1; _kopel; echo "${COMPREPLY[*]}"' _ "$completion" 2>&1)
[ "$one" = "--skip-existing" ] || fail "--skip completes to '$one'"
exit $failed
