#!/usr/bin/env bash
# KOPEL against the strict peer (the other computer written from the wire
# description alone, levels only, pausing as briefly as a fast PC) on a
# plain cable, both ways, on a quiet machine and with busy programs on the
# same processors: every file arrives equal, none is answered as sent and
# arrives different.
#   usage: test_strict_peer.sh path/to/kopel   (KOPEL_STRICT_PEER: the peer)
set -uo pipefail

. "$(dirname "$0")/tmux_session.sh"
e2e_begin strict "$@"
peer=${KOPEL_STRICT_PEER:-$(dirname "$kopel")/tests/strict_peer}
[ -x "$peer" ] || give_up "no strict peer at $peer"

# The two processors this test may use that are idlest over a second
# (bench/cpu_pair.py; other work on a shared machine, a busy loop among it,
# must not sit on them): the programs and the load share them.
cpus=$(python3 "$(dirname "$0")/../../bench/cpu_pair.py" | tr ' ' ,)
# Each program on a processor of its own, as two computers are, and under
# load a busy program beside each: left to the scheduler, both programs and
# a busy one can land on one processor, where each answer waits for the
# other's time slice (a case two computers never meet).
kopel_cpu=${cpus%%,*}
peer_cpu=${cpus##*,}

mkdir -p "$work/src"
head -c $((300 * 4096)) /dev/urandom >"$work/src/F300.BIN"
head -c $((400 * 4096 + 17)) /dev/urandom >"$work/src/F400.BIN"
head -c $((500 * 4096 - 5)) /dev/urandom >"$work/src/F500.BIN"

load_on() {
    for cpu in "$kopel_cpu" "$peer_cpu"; do
        taskset -c "$cpu" bash -c 'while :; do :; done' &
        pids+=($!)
    done
}
load_off() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
    wait 2>/dev/null
    pids=()
}

# The files of a run: all three on a quiet machine, the smallest under load
# (so that the run stays short on a machine of two processors).
files=(F300 F400 F500)

# The peer sends the files to a receiving KOPEL and ends it with the quit
# request.
peer_sends() {
    local label=$1 dest="$work/recv-$1"
    mkdir -p "$dest"
    (cd "$dest" && exec taskset -c "$kopel_cpu" "$kopel" --headless --cable="$cable" --cable-plain /O) &
    local receiver=$!
    local paths=()
    for f in "${files[@]}"; do paths+=("$work/src/$f.BIN"); done
    timeout 240 taskset -c "$peer_cpu" "$peer" --cable="$cable" send --quit "${paths[@]}" >"$work/out-$label" 2>&1
    local status=$?
    local waited=0
    while kill -0 "$receiver" 2>/dev/null && [ $waited -lt 100 ]; do sleep 0.1; waited=$((waited + 1)); done
    if kill -0 "$receiver" 2>/dev/null; then
        fail "$label: the receiving KOPEL did not end on the quit request"
        kill "$receiver"
    fi
    wait "$receiver" 2>/dev/null
    [ $status = 0 ] || fail "$label: the peer's sending ended with $status: $(cat "$work/out-$label")"
    for f in "${files[@]}"; do
        if grep -q "file $f.BIN reply 0 " "$work/out-$label"; then
            cmp -s "$work/src/$f.BIN" "$dest/$f.BIN" || fail "$label: $f.BIN answered as sent but arrived different"
        else
            fail "$label: $f.BIN was not answered as sent"
        fi
    done
    echo "$label: $(tail -1 "$work/out-$label")"
}

# A sending KOPEL sends the three files to the peer.
kopel_sends() {
    local label=$1 dest="$work/recv-$1"
    mkdir -p "$dest"
    timeout 240 taskset -c "$peer_cpu" "$peer" --cable="$cable" receive "$dest" --files=${#files[@]} >"$work/out-$label" 2>&1 &
    local receiver=$!
    local pattern='*.BIN'
    [ ${#files[@]} = 1 ] && pattern="${files[0]}.BIN"
    (cd "$work/src" && exec taskset -c "$kopel_cpu" "$kopel" --headless --cable="$cable" --cable-plain /Z "$pattern") &
    local sender=$!
    wait "$receiver"
    local status=$?
    kill "$sender" 2>/dev/null
    wait "$sender" 2>/dev/null
    [ $status = 0 ] || fail "$label: the peer did not receive ${#files[@]} files ($status): $(cat "$work/out-$label")"
    # The peer writes what it receives in place: a file it did not close is
    # a failed transfer (the sender gave up), one it closed must be equal.
    for f in "${files[@]}"; do
        if grep -q "^closed $f.BIN " "$work/out-$label"; then
            cmp -s "$work/src/$f.BIN" "$dest/$f.BIN" || fail "$label: $f.BIN closed as complete but arrived different"
        else
            fail "$label: $f.BIN was not received whole: $(tail -3 "$work/out-$label")"
        fi
    done
    echo "$label: $(tail -1 "$work/out-$label")"
}

peer_sends quiet-peer-sends
kopel_sends quiet-kopel-sends
load_on
files=(F300)
peer_sends loaded-peer-sends
kopel_sends loaded-kopel-sends
load_off

e2e_end
