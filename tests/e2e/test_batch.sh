#!/usr/bin/env bash
# KOPEL in a script: batch programs without a terminal, their exit status,
# their log on standard error, and the quit request that ends the receiver.
#   usage: test_batch.sh path/to/kopel
set -uo pipefail

. "$(dirname "$0")/tmux_session.sh"
e2e_begin batch "$@"

# A batch program in the background: DIR NAME ARGS...; its log goes to
# $work/NAME.log, its exit status to $work/NAME.rc, and $work/NAME.pid names
# the process to signal (timeout passes a signal on to KOPEL).  Ended after
# 120 s at the latest, so that a hanging program fails the test instead of
# stopping it.
start_batch() {
    local dir=$1 name=$2
    shift 2
    (
        cd "$dir" || exit
        timeout -s KILL 120 ${as_user:-} "$kopel" "$@" 2>"$work/$name.log" &
        echo $! >"$work/$name.pid"
        wait $!
        echo $? >"$work/$name.rc"
    ) &
    pids+=($!)
}
rc_of() { cat "$work/$1.rc" 2>/dev/null || echo none; }
# Field N of the TOTAL line of a log, by its key.
total_of() { grep '^TOTAL' "$work/$1.log" | tr '\t' '\n' | sed -n "s/^$2=//p"; }
# has_line NAME FORMAT ARGS...: the log holds the line printf makes of them.
has_line() {
    local name=$1
    shift
    # shellcheck disable=SC2059
    grep -qxF -- "$(printf "$@")" "$work/$name.log"
}
expect_rc() {
    local name=$1 want=$2
    [ "$(rc_of "$name")" = "$want" ] || { fail "$name: exit status $(rc_of "$name"), expected $want"; cat "$work/$name.log" >&2; }
}

mkdir -p "$work/src/TREE/SUB/DEEP"
head -c 300000 /dev/urandom >"$work/src/TREE/GROOT.BIN"
echo "brief" >"$work/src/TREE/BRIEF.TXT"
: >"$work/src/TREE/SUB/LEEG.TXT"
head -c 4097 /dev/urandom >"$work/src/TREE/SUB/DEEP/RAND.BIN"
tree_bytes=$((300000 + 6 + 0 + 4097))

# 1. A tree from a batch sender to a batch receiver that the sender ends.
mkdir -p "$work/r1"
start_batch "$work/r1" recv1 --batch --cable="$cable-1" /O
start_batch "$work/src" send1 --batch --end-receiver --cable="$cable-1" /Z /S 'TREE\' 'DOEL\'
wait
expect_rc send1 0
expect_rc recv1 0
diff -r "$work/src/TREE" "$work/r1/DOEL" >/dev/null || fail "tree: the received tree differs"
for log in send1 recv1; do
    [ "$(total_of $log files)" = 4 ] || fail "$log: TOTAL files is not 4"
    [ "$(total_of $log dirs)" = 3 ] || fail "$log: TOTAL dirs is not 3"
    [ "$(total_of $log bytes)" = "$tree_bytes" ] || fail "$log: TOTAL bytes is not $tree_bytes"
    [ "$(total_of $log failed)" = 0 ] || fail "$log: TOTAL failed is not 0"
    [ "$(tail -n 1 "$work/$log.log" | cut -f1)" = TOTAL ] || fail "$log: the totals are not the last line"
done
has_line send1 'SENT\t%s\t%s\t4097\t%s' 'C:\TREE\SUB\DEEP\RAND.BIN' 'DOEL\SUB\DEEP\RAND.BIN' \
    "$(realpath "$work/src")/TREE/SUB/DEEP/RAND.BIN" || fail "tree: no SENT record for RAND.BIN"
has_line recv1 'RECEIVED\t%s\t%s\t4097\t%s' 'DOEL\SUB\DEEP\RAND.BIN' 'C:\DOEL\SUB\DEEP\RAND.BIN' \
    "$(realpath "$work/r1")/DOEL/SUB/DEEP/RAND.BIN" || fail "tree: no RECEIVED record for RAND.BIN"
has_line send1 'DIR\t%s' 'DOEL\SUB\DEEP' || fail "tree: no DIR record for DOEL\SUB\DEEP"
has_line recv1 'DIR\t%s\t%s' 'C:\DOEL\SUB\DEEP' "$(realpath "$work/r1")/DOEL/SUB/DEEP" ||
    fail "tree: no DIR record for C:\DOEL\SUB\DEEP on the receiving side"
[ "$(grep -c '^SENT' "$work/send1.log")" = 4 ] || fail "tree: not one SENT record per file"

# 2. A source entry that cannot be opened: a file that its owner may not
#    read.  Root may read any file, so as root both programs of this case
#    run as the user nobody (setpriv), for whom the file stays shut.  It
#    fails after its retries, the rest goes.  --quiet leaves only the
#    failure and the totals.
mkdir -p "$work/src2/T" "$work/r2"
echo een >"$work/src2/T/A.TXT"
echo twee >"$work/src2/T/Z.TXT"
echo dicht >"$work/src2/T/DICHT.TXT"
chmod 000 "$work/src2/T/DICHT.TXT"
as_user=
if [ "$(id -u)" = 0 ]; then
    chown -R 65534:65534 "$work/src2" "$work/r2"
    chmod 755 "$work"
    as_user="setpriv --reuid=65534 --regid=65534 --clear-groups"
fi
start_batch "$work/r2" recv2 --batch --cable="$cable-2u" /O
start_batch "$work/src2" send2 --batch --quiet --end-receiver --cable="$cable-2u" /Z 'T\*.*'
wait
rm -f "$(${as_user:-} "$kopel" --cable="$cable-2u" --cable-path)"
as_user=
expect_rc send2 1
expect_rc recv2 0
cmp -s "$work/src2/T/A.TXT" "$work/r2/A.TXT" && cmp -s "$work/src2/T/Z.TXT" "$work/r2/Z.TXT" ||
    fail "failing entry: the other files were not sent"
has_line send2 'FAILED\t%s\tcannot open the file\t%s' 'C:\T\DICHT.TXT' 'File "C:\T\DICHT.TXT" kan niet geopend worden' ||
    fail "failing entry: no FAILED record"
[ "$(total_of send2 files)" = 2 ] && [ "$(total_of send2 failed)" = 1 ] || fail "failing entry: totals wrong"
[ "$(grep -cv -e '^FAILED' -e '^TOTAL' "$work/send2.log")" = 0 ] || fail "--quiet: other records in the log"

# 3. No receiver: the send ends within the wait with the "not found" status.
start_batch "$work/src" send3 --batch --cable="$cable-3" /Z /S 'TREE\'
wait
expect_rc send3 3
grep -q '^FAILED.*the other computer did not answer within the wait' "$work/send3.log" ||
    fail "no receiver: no FAILED record"

# The size of the file being received into a directory: under its
# temporary name (beside a file it replaces), or, a new file, the file
# without a name that a receiver holds open there.
partial_size() {
    {
        find "$1" -maxdepth 1 -name '.kopel-*.part' -printf '%s\n'
        for fd in $(find /proc/[0-9]*/fd -lname "$1/#*" 2>/dev/null); do stat -L -c %s "$fd"; done
    } 2>/dev/null | sort -n | tail -1
}

# 4. A batch receiver ended by a signal in the middle of a file (each
#    signal whose default action ends a process): status 128 + n, the
#    totals, no partial file; the sender then finds nobody: status 3, and
#    the file it did not get confirmed is a FAILED line.
mkdir -p "$work/src4"
head -c 20000000 /dev/urandom >"$work/src4/GROOT.BIN"
for sig in TERM QUIT USR1 USR2 PIPE ALRM XFSZ XCPU; do
    number=$(kill -l "$sig")
    rm -rf "$work/r4"
    mkdir -p "$work/r4"
    start_batch "$work/r4" recv4 --batch --cable="$cable-4$sig" /O
    start_batch "$work/src4" send4 --batch --cable="$cable-4$sig" /Z GROOT.BIN
    # The file grows without its name; it takes its name only when whole.
    for _ in $(seq 300); do
        size=$(partial_size "$work/r4")
        [ "${size:-0}" -gt 100000 ] && break
        sleep 0.1
    done
    [ "${size:-0}" -gt 100000 ] || fail "SIG$sig: the transfer did not start"
    # To KOPEL itself: timeout passes only some signals on.
    kill "-$sig" "$(pgrep -P "$(cat "$work/recv4.pid")")"
    while kill -0 "$(cat "$work/recv4.pid")" 2>/dev/null; do sleep 0.1; done
    # The sender's side once (it gives the search up after twice the wait).
    [ "$sig" = TERM ] || kill -KILL "$(pgrep -P "$(cat "$work/send4.pid")")" 2>/dev/null
    wait
    expect_rc recv4 $((128 + number))
    [ -e "$work/r4/GROOT.BIN" ] && fail "SIG$sig: the partial file was left behind"
    [ -n "$(find "$work/r4" -maxdepth 1 -name '.kopel-*.part')" ] && fail "SIG$sig: a temporary file was left behind"
    grep -q '^FAILED.*incomplete file deleted' "$work/recv4.log" || fail "SIG$sig: no FAILED record for the partial file"
    [ "$(tail -n 1 "$work/recv4.log" | cut -f1)" = TOTAL ] || fail "SIG$sig: the receiver's totals are not the last line"
    if [ "$sig" = TERM ]; then
        expect_rc send4 3
        grep -q '^FAILED.*C:\\GROOT.BIN' "$work/send4.log" || fail "the sender logged no FAILED line for the file"
    fi
done

# 4b. A sender with --end-receiver ended by a signal in the middle of a
#     file: it still tells its receiver to end, which deletes the partial
#     file and ends on the quit request; the sender's status is 128 + n.
rm -rf "$work/r4"
mkdir -p "$work/r4"
start_batch "$work/r4" recv4b --batch --cable="$cable-4b" /O
start_batch "$work/src4" send4b --batch --end-receiver --cable="$cable-4b" /Z GROOT.BIN
for _ in $(seq 300); do
    size=$(partial_size "$work/r4")
    [ "${size:-0}" -gt 100000 ] && break
    sleep 0.1
done
[ "${size:-0}" -gt 100000 ] || fail "4b: the transfer did not start"
kill -TERM "$(pgrep -P "$(cat "$work/send4b.pid")")"
wait
expect_rc send4b 143
expect_rc recv4b 0
[ -n "$(find "$work/r4" -maxdepth 1 -name '.kopel-*.part')" ] && fail "4b: a temporary file was left behind"
[ -e "$work/r4/GROOT.BIN" ] && fail "4b: the partial file was left behind"
grep -q '^FAILED.*incomplete file deleted' "$work/recv4b.log" || fail "4b: no FAILED record for the partial file"

# 7. A long name travels under its alias, into a directory where that alias
#    is another file's: the other file stays, the new one takes the name
#    it came with, and both logs name the host files beside the DOS names.
mkdir -p "$work/src7/post" "$work/r7/DOEL"
echo "report" >"$work/src7/post/quarterly report 2026.txt"
echo "budget" >"$work/r7/DOEL/quarterly budget.txt"
echo "oud" >"$work/r7/DOEL/readme.txt"
echo "nieuw" >"$work/src7/post/README.TXT"
start_batch "$work/r7" recv7 --batch --cable="$cable-7" /O
start_batch "$work/src7" send7 --batch --end-receiver --cable="$cable-7" /Z 'post\' 'DOEL\'
wait
expect_rc send7 0
expect_rc recv7 0
[ "$(cat "$work/r7/DOEL/quarterly budget.txt")" = budget ] || fail "alias: the file behind the alias was overwritten"
[ "$(cat "$work/r7/DOEL/QUARTE~1.TXT" 2>/dev/null)" = report ] || fail "alias: the file did not arrive under its name"
[ "$(cat "$work/r7/DOEL/readme.txt")" = nieuw ] || fail "alias: a name that differs only in case was not replaced"
[ ! -e "$work/r7/DOEL/README.TXT" ] || fail "alias: a second README.TXT beside readme.txt"
has_line send7 'SENT\t%s\t%s\t7\t%s' 'C:\POST\QUARTE~1.TXT' 'DOEL\QUARTE~1.TXT' \
    "$(realpath "$work/src7/post")/quarterly report 2026.txt" || fail "alias: no SENT record with the host path"
has_line recv7 'RECEIVED\t%s\t%s\t7\t%s' 'DOEL\QUARTE~1.TXT' 'C:\DOEL\QUARTE~1.TXT' \
    "$(realpath "$work/r7/DOEL")/QUARTE~1.TXT" || fail "alias: no RECEIVED record with the host path"
has_line recv7 'RECEIVED\t%s\t%s\t6\t%s' 'DOEL\README.TXT' 'C:\DOEL\README.TXT' \
    "$(realpath "$work/r7/DOEL")/readme.txt" || fail "alias: no RECEIVED record for readme.txt"

# 8. Failures a script must see: nothing to send (status 5), both programs
#    senders or both receivers (status 6), a target drive the receiver
#    lacks (status 4), and a send refused for its arguments that still ends
#    its receiver (status 2).
mkdir -p "$work/src8" "$work/r8"
echo een >"$work/src8/A.TXT"
start_batch "$work/src8" send8a --batch --cable="$cable-8a" /Z nosuchdir/
start_batch "$work/src8" send8b --batch --cable="$cable-8b" /Z 'NOSUCH\'
start_batch "$work/src8" send8c --batch --cable="$cable-8c" /Z '*.XYZ'
start_batch "$work/src8" send8d --batch --cable="$cable-8d" /Z 'A.TXT'
start_batch "$work/src8" send8e --batch --cable="$cable-8e" /Z
start_batch "$work/src8" recv8f --batch --cable="$cable-8f" /O
start_batch "$work/r8" recv8g --batch --cable="$cable-8f" /O
start_batch "$work/r8" recv8h --batch --cable="$cable-8h" /O
start_batch "$work/src8" send8h --batch --end-receiver --cable="$cable-8h" /Z 'A.TXT' 'X:\DOEL\'
start_batch "$work/r8" recv8i --batch --cable="$cable-8i" /O
start_batch "$work/src8" send8i --batch --end-receiver --cable="$cable-8i" /Z 'A.TXT' /X
start_batch "$work/src8" send8e2 --batch --cable="$cable-8e" /Z
wait
expect_rc send8a 5
has_line send8a 'FAILED\t%s\t%s\t%s' 'C:\nosuchdir' 'no such source directory' \
    'Bron-directory "C:\nosuchdir" bestaat niet' || fail "missing source directory: no FAILED line"
expect_rc send8b 5
expect_rc send8c 5
grep -q '^FAILED	\*\.XYZ	no files to send for the pattern	Niets verzonden' "$work/send8c.log" ||
    fail "pattern without files: no FAILED line"
[ "$(total_of send8c status)" = 5 ] || fail "pattern without files: TOTAL status is not 5"
[ "$(total_of send8d status)" = 1 ] && fail "a file that is there was not sent"
for name in send8e send8e2; do
    expect_rc $name 6
    grep -q '^FAILED.*the other computer is sending too' "$work/$name.log" || fail "$name: the role clash is not named"
done
for name in recv8f recv8g; do
    expect_rc $name 6
    grep -q '^FAILED.*the other computer is receiving too' "$work/$name.log" || fail "$name: the role clash is not named"
done
expect_rc send8h 4
grep -q '^FAILED.*the receiving disk is full or has no such drive' "$work/send8h.log" || fail "X:: no FAILED line"
expect_rc recv8h 0
grep -q '^FAILED	X:\\DOEL	no such drive' "$work/recv8h.log" || fail "X:: the receiver does not say no such drive"
expect_rc send8i 2
grep -q '/X: unknown option' "$work/send8i.log" || fail "/X: no message"
expect_rc recv8i 0
[ -e "$work/r8/A.TXT" ] && fail "/X: a file was sent after all"

# 6. Misuse: a clear message and status 2, before anything starts.
while IFS='|' read -r args why; do
    # shellcheck disable=SC2086
    out=$(cd "$work" && "$kopel" $args 2>&1 >/dev/null)
    rc=$?
    [ "$rc" = 2 ] || fail "'$args': exit status $rc, expected 2"
    echo "$out" | grep -q -- "$why" || fail "'$args': message '$out' does not say '$why'"
done <<'EOF'
--batch --cable=misuse /T|name one of them
--batch --cable=misuse|name one of them
--batch --end-receiver --cable=misuse /O|belongs to a send
--end-receiver /Z|belongs to --batch
--quiet /O|belongs to --batch
--progress /O|belongs to --batch
--batch --cable=misuse /Z /W:abc|the wait is a number
--batch --cable=misuse -r /Z SRC\\|-r: unknown option
--batch --cable=misuse /O /Y|/Y: unknown option
EOF

e2e_end
