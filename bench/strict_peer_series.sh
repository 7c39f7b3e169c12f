#!/usr/bin/env bash
# KOPEL against the strict peer on a plain virtual cable, run after run,
# both ways in turn: the peer at real-time priority on a processor of its
# own (napping 30 ms after every 40 frames, so that the kernel's throttling
# of real-time programs never stops it in the middle of an exchange), KOPEL
# on another.
#   bench/strict_peer_series.sh BUILD_DIR RUNS KOPEL_CPU PEER_CPU [BLOCKS] [peer-sends|kopel-sends|both]
# Prints the files exact, reported failed and silently wrong, the frames
# repeated, the pauses over one second in the peer's exchange and the
# longest.  Needs the right to real-time priority (root, or RLIMIT_RTPRIO).
set -u
build=$(realpath "${1:?usage: strict_peer_series.sh BUILD_DIR RUNS KOPEL_CPU PEER_CPU [BLOCKS]}")
runs=${2:-100}
kcpu=${3:?}
pcpu=${4:?}
blocks=${5:-80}
# peer-sends, kopel-sends, or both in turn
way=${6:-both}
. "$(dirname "$0")/../tests/e2e/scratch.sh"
scratch_begin series "$build/kopel"
peer="$build/tests/strict_peer"
mkdir -p "$work/src"
head -c $((blocks * 4096)) /dev/urandom >"$work/src/A.BIN"
head -c $((blocks * 4096 + 777)) /dev/urandom >"$work/src/B.BIN"
peer_run=(chrt -f 10 taskset -c "$pcpu" "$peer" --nap-every=40 --nap-ms=30)
exact=0 failed=0 wrong=0 repeats=0 over=0 longest=0 cut=0
for ((i = 0; i < runs; i++)); do
    c="$cable-$i"
    d="$work/r$i"; mkdir -p "$d"
    if [ "$way" = peer-sends ] || { [ "$way" = both ] && ((i % 2 == 0)); }; then
        (cd "$d" && exec timeout 200 taskset -c "$kcpu" "$kopel" --headless --cable="$c" --cable-plain /O) &
        k=$!
        out=$(timeout 200 "${peer_run[@]}" --cable="$c" send --quit "$work/src/A.BIN" "$work/src/B.BIN")
        wait $k
        answered=$(grep 'reply 0 ' <<<"$out" | awk '{print $2}')
    else
        timeout 200 "${peer_run[@]}" --cable="$c" receive "$d" --files=2 >"$d.out" &
        p=$!
        (cd "$work/src" && exec timeout 200 taskset -c "$kcpu" "$kopel" --headless --cable="$c" --cable-plain /Z '*.BIN') &
        k=$!
        wait $p
        kill $k 2>/dev/null; wait $k 2>/dev/null
        out=$(cat "$d.out")
        answered=$(grep '^closed' <<<"$out" | awk '{print $2}')
    fi
    for f in A B; do
        if grep -q "$f.BIN" <<<"$answered"; then
            if cmp -s "$work/src/$f.BIN" "$d/$f.BIN"; then exact=$((exact + 1)); else wrong=$((wrong + 1)); fi
        else
            failed=$((failed + 1))
        fi
    done
    last=$(tail -1 <<<"$out")
    if grep -q '^counts ' <<<"$last"; then
        repeats=$((repeats + $(sed -n 's/.* repeats \([0-9]*\) .*/\1/p' <<<"$last")))
        over=$((over + $(sed -n 's/.* over_1s \([0-9]*\) .*/\1/p' <<<"$last")))
        l=$(sed -n 's/.* longest_ms \([0-9]*\) .*/\1/p' <<<"$last")
        [ "$l" -gt "$longest" ] && longest=$l
    else
        cut=$((cut + 1))
    fi
    rm -f "$cable_dir/kopel-cable-$c" "$cable_dir/kopel-cable-$c.frames"
    rm -rf "$d" "$d.out"
done
echo "runs $runs files exact $exact failed $failed silently-wrong $wrong repeats $repeats stalls>1s $over longest ${longest}ms peer-cut-off $cut"
