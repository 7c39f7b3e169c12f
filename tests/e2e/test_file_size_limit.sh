#!/usr/bin/env bash
# A batch receiver under a file size limit (ulimit -f): a file too big for
# it fails as a write error of that file (the half file deleted), and the
# files that fit arrive; the receiver does not die of SIGXFSZ.
#   usage: test_file_size_limit.sh path/to/kopel
set -uo pipefail

. "$(dirname "$0")/tmux_session.sh"
e2e_begin file_size_limit "$@"

mkdir -p "$work/src/T" "$work/r"
head -c 3000 /dev/urandom >"$work/src/T/SMALL.BIN"
head -c 20000 /dev/urandom >"$work/src/T/BIG.BIN"
echo "brief" >"$work/src/T/Z.TXT"

(
    cd "$work/r" || exit
    # 8 blocks of 1,024 bytes.
    ulimit -f 8
    timeout -s KILL 120 "$kopel" --batch --cable="$cable" /O 2>"$work/recv.log"
    echo $? >"$work/recv.rc"
) &
pids+=($!)
(
    cd "$work/src" || exit
    timeout -s KILL 120 "$kopel" --batch --end-receiver --cable="$cable" /Z /S 'T\' 'D\' 2>"$work/send.log"
    echo $? >"$work/send.rc"
) &
pids+=($!)
wait

[ "$(cat "$work/recv.rc")" = 0 ] || fail "receiver: exit status $(cat "$work/recv.rc"), expected 0 (ended by the quit request)"
[ "$(cat "$work/send.rc")" = 1 ] || fail "sender: exit status $(cat "$work/send.rc"), expected 1 (one file failed)"
grep -qxF "FAILED	C:\\D\\BIG.BIN	write error, incomplete file deleted	write of the file: File too large" "$work/recv.log" ||
    fail "receiver: no FAILED line for BIG.BIN that names the size limit"
grep -q "^FAILED	C:\\\\T\\\\BIG.BIN	" "$work/send.log" || fail "sender: no FAILED line for BIG.BIN"
for f in SMALL.BIN Z.TXT; do
    cmp -s "$work/src/T/$f" "$work/r/D/$f" || fail "$f did not arrive whole"
done
[ ! -e "$work/r/D/BIG.BIN" ] || fail "a part of BIG.BIN is left under its name"
[ -z "$(find "$work/r" -name '.kopel-*')" ] || fail "a temporary file is left"
if [ "$failures" -ne 0 ]; then cat "$work/send.log" "$work/recv.log" >&2; fi

e2e_end
