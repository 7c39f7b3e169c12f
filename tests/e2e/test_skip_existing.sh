#!/usr/bin/env bash
# --skip-existing: a tree sent a second time into the same directory sends
# nothing again, a tree broken off halfway goes on with what is missing,
# and the strict peer (a receiver that keeps half files, as a DOS PC does)
# is asked the same question with the same answer.  What the receiver had
# stays as it was.
#   usage: test_skip_existing.sh path/to/kopel   (KOPEL_STRICT_PEER: the peer)
set -uo pipefail

. "$(dirname "$0")/tmux_session.sh"
e2e_begin skip "$@"

mkdir -p "$work/src/SUB"
for i in $(seq 1 30); do head -c $((i * 100)) /dev/urandom >"$work/src/F$i.TXT"; done
for i in $(seq 1 10); do head -c $((i * 300)) /dev/urandom >"$work/src/SUB/G$i.TXT"; done
total_of() { grep '^TOTAL' "$1" | tr '\t' '\n' | sed -n "s/^$2=//p"; }

# A batch send to a batch receiver in DEST; the sender's log in LOG.
send_to_kopel() {
    local dest=$1 log=$2
    mkdir -p "$dest"
    (cd "$dest" && exec "$kopel" --batch --cable="$cable" /O 2>"$log.recv") &
    local receiver=$!
    (cd "$work" && timeout 120 "$kopel" --batch --end-receiver --skip-existing --cable="$cable" /Z /S src/ 2>"$log")
    local status=$?
    wait "$receiver"
    [ $status = 0 ] || fail "$log: the send ended with $status: $(tail -3 "$log")"
}

# 1. The first send sends everything; the second nothing.
send_to_kopel "$work/dst" "$work/first.log"
[ "$(total_of "$work/first.log" files)" = 40 ] || fail "first send: not 40 files: $(tail -1 "$work/first.log")"
[ "$(total_of "$work/first.log" skipped)" = 0 ] || fail "first send: files skipped"
diff -r "$work/src" "$work/dst/SRC" >/dev/null 2>&1 || diff -r "$work/src" "$work/dst" >/dev/null ||
    fail "first send: the tree did not arrive equal"
send_to_kopel "$work/dst" "$work/second.log"
[ "$(total_of "$work/second.log" files)" = 0 ] || fail "second send: files sent again: $(tail -1 "$work/second.log")"
[ "$(total_of "$work/second.log" skipped)" = 40 ] || fail "second send: not 40 skipped"
[ "$(grep -c $'^SKIPPED\t.*\tthe receiver has it already$' "$work/second.log")" = 40 ] ||
    fail "second send: not 40 SKIPPED lines"

# 2. Half of the tree there already (one of them changed): the rest goes,
# the half there stays as it was.
rm -rf "$work/half" && mkdir -p "$work/half/SUB"
for i in $(seq 1 15); do cp "$work/src/F$i.TXT" "$work/half/"; done
echo changed >"$work/half/F1.TXT"
send_to_kopel "$work/half" "$work/half.log"
[ "$(total_of "$work/half.log" files)" = 25 ] || fail "half: not 25 files sent: $(tail -1 "$work/half.log")"
[ "$(total_of "$work/half.log" skipped)" = 15 ] || fail "half: not 15 skipped"
[ "$(cat "$work/half/F1.TXT")" = changed ] || fail "half: a file there was written over"
cmp -s "$work/src/SUB/G3.TXT" "$work/half/SUB/G3.TXT" || fail "half: a missing file did not arrive"

# 3. The strict peer as the receiver, five of nine files there already.
# Each program on a processor of its own (bench/cpu_pair.py), as two
# computers are: the peer spins on the lines, and two programs that spin
# on one processor beside other work wait for each other's time slices.
peer=${KOPEL_STRICT_PEER:-$(dirname "$kopel")/tests/strict_peer}
if [ -x "$peer" ]; then
    cpus=$(python3 "$(dirname "$0")/../../bench/cpu_pair.py" | tr ' ' ,)
    rm -rf "$work/peer" && mkdir -p "$work/peer"
    for i in 1 2 3 4 5; do echo old >"$work/peer/F$i.TXT"; done
    timeout 200 taskset -c "${cpus##*,}" "$peer" --cable="$cable-p" receive "$work/peer" >"$work/peer.out" 2>&1 &
    peer_pid=$!
    (cd "$work/src" && timeout 200 taskset -c "${cpus%%,*}" "$kopel" --batch --end-receiver --skip-existing \
        --cable="$cable-p" --cable-plain /Z 'F?.TXT' 2>"$work/peer.log")
    status=$?
    wait "$peer_pid"
    [ $status = 0 ] || fail "peer: the send ended with $status: $(tail -3 "$work/peer.log")"
    [ "$(total_of "$work/peer.log" skipped)" = 5 ] || fail "peer: not 5 skipped: $(tail -1 "$work/peer.log")"
    [ "$(total_of "$work/peer.log" files)" = 4 ] || fail "peer: not 4 sent"
    [ "$(cat "$work/peer/F3.TXT")" = old ] || fail "peer: a file there was written over"
    cmp -s "$work/src/F9.TXT" "$work/peer/F9.TXT" || fail "peer: a missing file did not arrive equal"
else
    echo "no strict peer at $peer: its part is left out"
fi

e2e_end
