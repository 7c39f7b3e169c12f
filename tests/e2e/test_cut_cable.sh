#!/usr/bin/env bash
# The cable's file cut to nothing (truncate -s 0) in the middle of a file:
# both programs end as at F7, each with a message, the half-received file
# is gone (under its name and its temporary one), and the next two programs
# on that cable name transfer again.
#   usage: test_cut_cable.sh path/to/kopel
set -uo pipefail

. "$(dirname "$0")/tmux_session.sh"
e2e_begin cut "$@"
cable_file="$cable_dir/kopel-cable-$cable"

# A program in a session of its own, its messages and exit status kept.
start_logged() {
    local session=$1 dir=$2
    shift 2
    local cmd="cd '$dir' && '$kopel'"
    for a in "$@"; do cmd+=" '$a'"; done
    cmd+=" 2>'$work/$session.err'; echo \$? >'$work/$session.rc'; sleep 30"
    if t has-session 2>/dev/null; then
        t new-session -d -s "$session" -x 80 -y 25 "$cmd"
    else
        t -f /dev/null new-session -d -s "$session" -x 80 -y 25 "$cmd"
    fi
}
wait_for_file() {
    local end=$(($(date +%s) + ${2:-20}))
    while [ "$(date +%s)" -le "$end" ]; do
        [ -s "$1" ] && return 0
        sleep 0.05
    done
    return 1
}

mkdir -p "$work/send" "$work/recv"
head -c 30000000 /dev/urandom >"$work/send/GROOT.BIN"
head -c 5000 /dev/urandom >"$work/send/KLEIN.BIN"

start_logged recv "$work/recv" --cable="$cable" /O
wait_for recv "Druk <Esc> om programma af te breken" || fail "the receiver did not start"
start_logged send "$work/send" --cable="$cable" /Z GROOT.BIN
# Some hundred kilobytes on their way (a loaded machine takes its time).
if wait_for_bytes recv; then
    truncate -s 0 "$cable_file"
    for side in recv send; do
        if wait_for_file "$work/$side.rc" 20; then
            [ "$(cat "$work/$side.rc")" = 0 ] || fail "$side: exit status $(cat "$work/$side.rc")"
            grep -q "was cut short while in use: the cable counts as unplugged" "$work/$side.err" ||
                fail "$side said: $(cat "$work/$side.err")"
        else
            fail "$side did not end after the cut"
            screen_of "$side" >&2
        fi
    done
    [ -e "$work/recv/GROOT.BIN" ] && fail "the half-received file was kept under its name"
    [ -n "$(find "$work/recv" -maxdepth 1 -name '.kopel-*.part')" ] &&
        fail "the half-received file was kept under its temporary name"
else
    fail "the transfer did not start"
fi
t kill-server 2>/dev/null

# The next start replaces the empty cable file.
start_logged recv2 "$work/recv" --cable="$cable" /O
wait_for recv2 "Druk <Esc> om programma af te breken" || fail "the receiver did not start again: $(cat "$work/recv2.err" 2>/dev/null)"
start_logged send2 "$work/send" --cable="$cable" /Z KLEIN.BIN
if wait_for send2 "Hoofdmenu" 60; then
    cmp -s "$work/send/KLEIN.BIN" "$work/recv/KLEIN.BIN" || fail "the next transfer did not arrive"
else
    fail "the next transfer did not end"
fi
[ "$(stat -c %s "$cable_file")" = 64 ] || fail "the cable file has $(stat -c %s "$cable_file") bytes"

e2e_end
