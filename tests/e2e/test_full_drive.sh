#!/usr/bin/env bash
# A receiving drive that fills up (a small tmpfs): in a tree, exchanged for
# an empty one, after "O" the tree goes on and the directory chain of the
# file is made again on the new disk; a single file, the drive emptied, "O"
# sends the file again whole; a batch send ends with its own status and
# the receiver keeps no partial file.  Skipped where no tmpfs can be
# mounted.
#   usage: test_full_drive.sh path/to/kopel
set -uo pipefail

. "$(dirname "$0")/tmux_session.sh"
e2e_begin full "$@"

mkdir -p "$work/probe"
mount -t tmpfs -o size=64k kopel-probe "$work/probe" 2>/dev/null ||
    e2e_skip "a drive that fills up needs 'mount -t tmpfs' (not permitted here)"
umount "$work/probe"

# 1. A tree: the full disk exchanged for an empty one.
disk="$work/disk"
mkdir -p "$disk" "$work/send/SRC/D1/D2" "$work/send/SRC/D1/D3"
mount -t tmpfs -o size=512k kopel-disk1 "$disk" || give_up "cannot mount the first disk"
for f in A B C; do head -c 300000 /dev/urandom >"$work/send/SRC/D1/D2/$f.BIN"; done
head -c 50000 /dev/urandom >"$work/send/SRC/D1/D3/E.BIN"

start recv "$disk" --cable="$cable-1" /O
wait_for recv "Druk <Esc> om programma af te breken" || fail "tree: the receiver did not start"
start send "$work/send" --cable="$cable-1" /Z /S 'SRC\'
if wait_for send "Disk vol, vervang door een nieuwe" 60; then
    # The full disk out, an empty one in.
    umount -l "$disk" || fail "tree: cannot take the full disk out"
    mount -t tmpfs -o size=2m kopel-disk2 "$disk" || fail "tree: cannot put an empty disk in"
    t send-keys -t send o
    if wait_for send "Hoofdmenu" 120; then
        for f in D1/D2/B.BIN D1/D2/C.BIN D1/D3/E.BIN; do
            cmp -s "$work/send/SRC/$f" "$disk/$f" || fail "tree: $f is not on the new disk as sent"
        done
        [ -e "$disk/D1/D2/A.BIN" ] && fail "tree: a file of the old disk is on the new one"
    else
        fail "tree: the tree did not go on after O"
    fi
else
    fail "tree: no disk-full message"
fi

# 2. A single file: the drive emptied before it is sent again.
full="$work/full"
mkdir -p "$full" "$work/send2"
mount -t tmpfs -o size=1m kopel-full "$full" || give_up "cannot mount the second disk"
head -c 600000 /dev/urandom >"$work/send2/GROOT.BIN"
head -c 700000 /dev/zero >"$full/filler" 2>/dev/null || true
start recv2 "$full" --cable="$cable-2" /O
wait_for recv2 "Druk <Esc> om programma af te breken" || fail "single file: the receiver did not start"
start send2 "$work/send2" --cable="$cable-2" /Z GROOT.BIN
if wait_for send2 "Disk vol, vervang door een nieuwe" 120; then
    sleep 1
    [ -e "$full/GROOT.BIN" ] && fail "single file: the partial file was left behind"
    rm -f "$full/filler"
    t send-keys -t send2 o
    if wait_for send2 "Hoofdmenu" 120; then
        cmp -s "$work/send2/GROOT.BIN" "$full/GROOT.BIN" || fail "single file: the file sent again differs"
    else
        fail "single file: the second attempt did not finish"
    fi
else
    fail "single file: no disk-full message"
fi

# 3. Batch programs: the send ends with its own status (4), the receiver on
#    the sender's quit request (0), and the receiver keeps no partial file.
#    Each ended after 120 s at the latest, so that a hanging program fails
#    the test instead of stopping it.
batch="$work/batch"
mkdir -p "$batch" "$work/send3/V"
mount -t tmpfs -o size=256k kopel-batch "$batch" || give_up "cannot mount the third disk"
head -c 100000 /dev/urandom >"$work/send3/V/A.BIN"
head -c 400000 /dev/urandom >"$work/send3/V/B.BIN"
head -c 1000 /dev/urandom >"$work/send3/V/C.BIN"
(cd "$batch" && exec timeout -s KILL 120 "$kopel" --batch --cable="$cable-3" /O) 2>"$work/recv3.log" &
receiver=$!
pids+=($receiver)
(cd "$work/send3" && exec timeout -s KILL 120 "$kopel" --batch --end-receiver --cable="$cable-3" /Z 'V\*.*') \
    2>"$work/send3.log"
send_rc=$?
wait "$receiver"
recv_rc=$?
[ "$send_rc" = 4 ] || { fail "batch: the sender's exit status is $send_rc, not 4"; cat "$work/send3.log" >&2; }
[ "$recv_rc" = 0 ] || { fail "batch: the receiver's exit status is $recv_rc, not 0"; cat "$work/recv3.log" >&2; }
cmp -s "$work/send3/V/A.BIN" "$batch/A.BIN" || fail "batch: the file before the full disk did not arrive"
[ -e "$batch/B.BIN" ] && fail "batch: the partial file was left behind"
[ -n "$(find "$batch" -maxdepth 1 -name '.kopel-*.part')" ] && fail "batch: a temporary file was left behind"
[ -e "$batch/C.BIN" ] && fail "batch: the send went on after the full disk"
grep -q '^FAILED.*receiving disk is full or has no such drive.*Disk vol, vervang door een nieuwe' "$work/send3.log" ||
    fail "batch: no FAILED record"

e2e_end
