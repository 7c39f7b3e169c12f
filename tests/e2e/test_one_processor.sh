#!/usr/bin/env bash
# Two KOPEL programs pinned to one processor, as on a machine or a virtual
# machine of one: a tree sent in batch mode arrives whole, its frames
# handed over whole beside the lines (the cable's frame file is made); with
# --cable-levels the same goes level by level and no frame file is made.
#   usage: test_one_processor.sh path/to/kopel
set -uo pipefail

. "$(dirname "$0")/tmux_session.sh"
e2e_begin oneproc "$@"

# The first processor this test may run on.
cpu=$(taskset -pc $$ | sed 's/.*: *//; s/[,-].*//')
[ -n "$cpu" ] || e2e_skip "cannot tell which processor to pin to"

# send_tree CABLE DIR EXTRA...: a batch receiver in DIR and a batch sender
# of $work/src/TREE, both on processor $cpu; their exit statuses in
# $work/CABLE.rc (receiver, then sender).
send_tree() {
    local name=$1 dir=$2
    shift 2
    mkdir -p "$dir"
    (cd "$dir" && exec timeout -s KILL 120 taskset -c "$cpu" "$kopel" --batch "$@" --cable="$name" /O) \
        2>"$work/$name.recv.log" &
    local receiver=$!
    pids+=("$receiver")
    (cd "$work/src" && exec timeout -s KILL 120 taskset -c "$cpu" "$kopel" --batch --end-receiver "$@" \
        --cable="$name" /Z /S 'TREE\' 'DOEL\') 2>"$work/$name.send.log"
    local sent=$?
    wait "$receiver"
    echo "$? $sent" >"$work/$name.rc"
}

mkdir -p "$work/src/TREE/SUB"
head -c 30000000 /dev/urandom >"$work/src/TREE/GROOT.BIN"
head -c 8193 /dev/urandom >"$work/src/TREE/SUB/B8193.BIN"
head -c 4096 /dev/urandom >"$work/src/TREE/SUB/B4096.BIN"
echo "brief" >"$work/src/TREE/BRIEF.TXT"
: >"$work/src/TREE/SUB/LEEG.TXT"

# 1. Whole frames.
send_tree "$cable-1" "$work/r1"
[ "$(cat "$work/$cable-1.rc")" = "0 0" ] ||
    fail "whole frames: exit statuses $(cat "$work/$cable-1.rc"), expected 0 0; $(tail -n 3 "$work/$cable-1.send.log")"
diff -r "$work/src/TREE" "$work/r1/DOEL" >/dev/null || fail "whole frames: the received tree differs"
[ -f "$cable_dir/kopel-cable-$cable-1.frames" ] || fail "whole frames: no frame file beside the cable's"

# 2. The levels alone: a small tree, since on one processor each level
#    waits for the other program's turn.
rm -f "$work/src/TREE/GROOT.BIN"
send_tree "$cable-2" "$work/r2" --cable-levels
[ "$(cat "$work/$cable-2.rc")" = "0 0" ] ||
    fail "levels: exit statuses $(cat "$work/$cable-2.rc"), expected 0 0; $(tail -n 3 "$work/$cable-2.send.log")"
diff -r "$work/src/TREE" "$work/r2/DOEL" >/dev/null || fail "levels: the received tree differs"
[ -e "$cable_dir/kopel-cable-$cable-2.frames" ] && fail "levels: a frame file was made"

e2e_end
