#!/usr/bin/env bash
# A tree of many small files sent again with --skip-existing after a send
# that was broken off at about half: the time of a full send, the files left
# out and the time of the send again, to a receiving KOPEL (virtual cable)
# and, where the strict peer is built, to it (levels only, files written in
# place as a DOS PC writes them).  Each program on a processor of its own
# (bench/cpu_pair.py).
#   usage: bench/skip_existing.sh BUILD_DIR [files]   (default 2000, 100 a directory)
set -uo pipefail
build=$(realpath "${1:?usage: skip_existing.sh BUILD_DIR [files]}")
files=${2:-2000}
. "$(dirname "$0")/../tests/e2e/scratch.sh"
scratch_begin skip "$build/kopel"
peer=$build/tests/strict_peer
read -r cpu_a cpu_b < <(python3 "$(dirname "$0")/cpu_pair.py")

for ((i = 0; i < files; ++i)); do
    d="$work/src/D$((i / 100))"
    [ -d "$d" ] || mkdir -p "$d"
    head -c 4000 /dev/urandom >"$d/F$((i % 100)).TXT"
done
now() { date +%s.%N; }
seconds() { echo "$2 - $1" | bc; }
total() { grep '^TOTAL' "$1" | tr '\t' '\n' | grep -E "^(files|skipped)=" | tr '\n' ' '; }

# send LABEL RECEIVER_KIND DEST [--skip-existing] [--half]
send() {
    local label=$1 kind=$2 dest=$3 skip=$4 half=$5 plain=""
    mkdir -p "$dest"
    if [ "$kind" = peer ]; then
        taskset -c "$cpu_a" "$peer" --cable="$cable-$label" receive "$dest" >"$work/$label.peer" 2>&1 &
        plain=--cable-plain
    else
        (cd "$dest" && exec taskset -c "$cpu_a" "$kopel" --batch --cable="$cable-$label" /O 2>"$work/$label.recv") &
    fi
    local receiver=$! start
    start=$(now)
    (cd "$work" && exec taskset -c "$cpu_b" "$kopel" --batch --end-receiver $skip --cable="$cable-$label" $plain \
        /Z /S src/ 2>"$work/$label.log") &
    local sender=$!
    if [ "$half" = --half ]; then
        while [ "$(grep -c '^SENT' "$work/$label.log" 2>/dev/null || true)" -lt $((files / 2)) ]; do sleep 0.02; done
        kill -TERM $sender
    fi
    wait $sender
    local end
    end=$(now)
    sleep 1
    kill $receiver 2>/dev/null
    wait $receiver 2>/dev/null
    if [ "$half" = --half ]; then
        echo "$label: broken off after $(grep -c '^SENT' "$work/$label.log") files sent"
    else
        echo "$label: $(seconds "$start" "$end") s, $(total "$work/$label.log")"
    fi
}

for kind in kopel peer; do
    [ $kind = peer ] && [ ! -x "$peer" ] && { echo "no strict peer at $peer"; continue; }
    send "$kind-full" $kind "$work/$kind-full" "" ""
    send "$kind-half" $kind "$work/$kind-again" "" --half
    send "$kind-again" $kind "$work/$kind-again" --skip-existing ""
    diff -r "$work/src" "$work/$kind-again" >/dev/null && echo "$kind-again: the tree is whole" ||
        echo "$kind-again: the tree DIFFERS"
done
