#!/usr/bin/env bash
# Transfers on a plain cable (levels only), repeated, with the counts that
# matter for a peer that keeps no memory of the lines:
#   bench/plain_wire.sh BUILD_DIR [RUNS] [idle|loaded] [peer|kopel|noise=RATE]
# peer:   the strict peer sends two files (300 and 500 blocks of 4096 bytes)
#         to a receiving KOPEL, and a sending KOPEL sends them to the peer;
# kopel:  two KOPEL programs in batch mode, both ends plain;
# noise=RATE: two KOPEL programs on a cable that disturbs their reads.
# Both programs (and, loaded, two busy loops) share the first two
# processors.  Prints per kind: files exact, reported failed, silently
# wrong, frames repeated, stalls over a second, the longest, MB/s, and the
# bare nibble interlock on the same processors as the reference.
set -u
build=$(realpath "${1:?usage: plain_wire.sh BUILD_DIR [RUNS] [idle|loaded] [peer|kopel|noise=RATE]}")
runs=${2:-20}
state=${3:-idle}
kind=${4:-peer}
. "$(dirname "$0")/../tests/e2e/scratch.sh"
scratch_begin plainbench "$build/kopel"
peer="$build/tests/strict_peer"
cpus=$(python3 -c 'import os; print(",".join(map(str, sorted(os.sched_getaffinity(0))[:2])))')
mkdir -p "$work/src"
head -c $((300 * 4096)) /dev/urandom >"$work/src/A300.BIN"
head -c $((500 * 4096)) /dev/urandom >"$work/src/B500.BIN"
bytes=$(( (300 + 500) * 4096 ))
if [ "$state" = loaded ]; then
    for _ in 1 2; do taskset -c "$cpus" bash -c 'while :; do :; done' & pids+=($!); done
fi
run() { taskset -c "$cpus" "$@"; }

bare() {
    local c="$cable-bare"
    run "$peer" --cable="$c" bare-receive 2000000 >/dev/null &
    local r=$!
    run "$peer" --cable="$c" bare-send 2000000 | awk '{print $6}'
    wait $r
    rm -f "$cable_dir"/kopel-cable-"$c" "$cable_dir"/kopel-cable-"$c".frames
}

exact=0 failed=0 wrong=0 repeats=0 over=0 longest=0 seconds=0
cut_off=0
note() {   # counts line of the peer (none: the peer was cut off by the run's time limit)
    if ! grep -q '^counts ' <<<"$1"; then
        cut_off=$((cut_off + 1))
        return
    fi
    repeats=$((repeats + $(sed -n 's/.* repeats \([0-9]*\) .*/\1/p' <<<"$1")))
    over=$((over + $(sed -n 's/.* over_1s \([0-9]*\) .*/\1/p' <<<"$1")))
    local l; l=$(sed -n 's/.* longest_ms \([0-9]*\) .*/\1/p' <<<"$1")
    [ "$l" -gt "$longest" ] && longest=$l
}
check() {  # dir answered...
    local dir=$1 answered=$2 f
    for f in A300 B500; do
        if [ "$answered" = 1 ] || grep -q "$f" <<<"$answered"; then
            if cmp -s "$work/src/$f.BIN" "$dir/$f.BIN"; then exact=$((exact + 1)); else wrong=$((wrong + 1)); fi
        else
            failed=$((failed + 1))
        fi
    done
}
ref1=$(bare)
for ((i = 0; i < runs; i++)); do
    c="$cable-$i"
    d="$work/r$i"; mkdir -p "$d"
    start=$(date +%s.%N)
    case $kind in
    peer)
        if ((i % 2 == 0)); then
            (cd "$d" && exec timeout 300 taskset -c "$cpus" "$kopel" --headless --cable="$c" --cable-plain /O) &
            k=$!
            out=$(timeout 300 taskset -c "$cpus" "$peer" --cable="$c" send --quit "$work/src/A300.BIN" "$work/src/B500.BIN")
            wait $k
            ok=$(grep 'reply 0 ' <<<"$out" | awk '{print $2}' | tr '\n' ' ')
            check "$d" "${ok:-none}"
        else
            timeout 300 taskset -c "$cpus" "$peer" --cable="$c" receive "$d" --files=2 >"$d.out" &
            p=$!
            (cd "$work/src" && exec taskset -c "$cpus" "$kopel" --headless --cable="$c" --cable-plain /Z '*.BIN') &
            k=$!
            wait $p
            kill $k 2>/dev/null; wait $k 2>/dev/null
            out=$(cat "$d.out")
            ok=$(grep '^closed' <<<"$out" | awk '{print $2}' | tr '\n' ' ')
            check "$d" "${ok:-none}"
        fi
        note "$(tail -1 <<<"$out")"
        ;;
    kopel | noise=*)
        extra=(--cable-plain)
        [ "$kind" != kopel ] && extra=(--cable-noise="${kind#noise=}")
        (cd "$d" && exec taskset -c "$cpus" "$kopel" --batch "${extra[@]}" --cable="$c" /O 2>"$d.recv") &
        k=$!
        (cd "$work/src" && timeout 300 taskset -c "$cpus" "$kopel" --batch --end-receiver "${extra[@]}" --cable="$c" /Z '*.BIN' 2>"$d.send")
        wait $k
        ok=$(grep '^SENT' "$d.send" | awk -F'\t' '{print $2}' | tr '\n' ' ')
        check "$d" "${ok:-none}"
        r=$(sed -n 's/.*repetitions=\([0-9]*\).*/\1/p' "$d.send")
        repeats=$((repeats + ${r:-0}))
        ;;
    esac
    seconds=$(echo "$seconds + $(date +%s.%N) - $start" | bc)
    rm -f "$cable_dir"/kopel-cable-"$c" "$cable_dir"/kopel-cable-"$c".frames
    rm -rf "$d"
done
ref2=$(bare)
rate=$(echo "scale=3; $bytes * $runs / $seconds / 1000000" | bc)
ref=$(echo "scale=3; ($ref1 + $ref2) / 2" | bc)
echo "$kind $state: runs $runs files exact $exact failed $failed silently-wrong $wrong repeats $repeats stalls>1s $over longest ${longest}ms peer-cut-off $cut_off"
echo "$kind $state: $rate MB/s from start to end of each run; bare interlock $ref MB/s (before $ref1, after $ref2); ratio $(echo "scale=3; $rate / $ref" | bc)"
