#!/usr/bin/env bash
# A receiving drive that fills up in the middle of a tree is exchanged for an
# empty one; after "O" the tree goes on and the directory chain of the file
# is made again on the new disk.
#   usage: test_full_drive_tree.sh path/to/kopel
set -uo pipefail

kopel=$(realpath "${1:?usage: test_full_drive_tree.sh path/to/kopel}")
# This user's cables lie in a directory of the user's own.
cable_dir=$(dirname "$("$kopel" --cable-path)")
sock="kopel-full-$$"
work=$(mktemp -d "${TMPDIR:-/tmp}/kopel-full.XXXXXX")
disk="$work/disk"
failures=0

cleanup() {
    tmux -L "$sock" kill-server 2>/dev/null || true
    sleep 0.2
    while mountpoint -q "$disk" 2>/dev/null; do umount -l "$disk" 2>/dev/null || break; done
    rm -rf "$work"
    rm -f "$cable_dir"/kopel-cable-"full-$$"
}
trap cleanup EXIT

. "$(dirname "$0")/tmux_session.sh"

mkdir -p "$disk" "$work/send/SRC/D1/D2" "$work/send/SRC/D1/D3"
if ! mount -t tmpfs -o size=512k kopel-disk1 "$disk" 2>/dev/null; then
    echo "skip: a drive that fills up needs 'mount -t tmpfs' (not permitted here)"
    exit 0
fi
for f in A B C; do head -c 300000 /dev/urandom >"$work/send/SRC/D1/D2/$f.BIN"; done
head -c 50000 /dev/urandom >"$work/send/SRC/D1/D3/E.BIN"

start recv "$disk" --cable="full-$$" /O
wait_for recv "Druk <Esc> om programma af te breken" || fail "the receiver did not start"
start send "$work/send" --cable="full-$$" /Z /S 'SRC\'
if wait_for send "Disk vol, vervang door een nieuwe" 60; then
    # The full disk out, an empty one in.
    umount -l "$disk" || fail "cannot take the full disk out"
    mount -t tmpfs -o size=2m kopel-disk2 "$disk" || fail "cannot put an empty disk in"
    t send-keys -t send o
    if wait_for send "Hoofdmenu" 120; then
        for f in D1/D2/B.BIN D1/D2/C.BIN D1/D3/E.BIN; do
            cmp -s "$work/send/SRC/$f" "$disk/$f" || fail "$f is not on the new disk as sent"
        done
        [ -e "$disk/D1/D2/A.BIN" ] && fail "a file of the old disk is on the new one"
    else
        fail "the tree did not go on after O"
    fi
else
    fail "no disk-full message"
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)" >&2
    exit 1
fi
echo "full drive in a tree: all cases passed"
