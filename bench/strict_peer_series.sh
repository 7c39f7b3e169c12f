#!/usr/bin/env bash
# KOPEL against the strict peer on a plain virtual cable, run after run,
# both ways in turn: the peer at real-time priority on a processor of its
# own (napping 30 ms after every 40 frames, so that the kernel's throttling
# of real-time programs never stops it in the middle of an exchange), KOPEL
# started at ordinary priority on another processor, or on a pair of them
# (KOPEL_CPU as "A,B"); with `loaded`, a busy loop pinned to each of
# KOPEL's processors.
#   bench/strict_peer_series.sh BUILD_DIR RUNS KOPEL_CPU PEER_CPU [BLOCKS] [peer-sends|kopel-sends|both] [quiet|loaded]
# Prints, for each direction and for the whole, the files exact, reported
# failed and silently wrong, the frames repeated, the pauses over one second
# in the peer's exchange and the longest.  Needs the right to real-time
# priority (root, or RLIMIT_RTPRIO) for the peer.
set -u
build=$(realpath "${1:?usage: strict_peer_series.sh BUILD_DIR RUNS KOPEL_CPU PEER_CPU [BLOCKS]}")
runs=${2:-100}
kcpu=${3:?}
pcpu=${4:?}
blocks=${5:-80}
# peer-sends, kopel-sends, or both in turn
way=${6:-both}
load=${7:-quiet}
. "$(dirname "$0")/../tests/e2e/scratch.sh"
scratch_begin series "$build/kopel"
peer="$build/tests/strict_peer"
# The busy loops of a loaded series end with the script.
scratch_cleanup_more() { for b in "${busy[@]}"; do kill "$b" 2>/dev/null; done; wait "${busy[@]}" 2>/dev/null; busy=(); }
busy=()
if [ "$load" = loaded ]; then
    for cpu in ${kcpu//,/ }; do
        taskset -c "$cpu" bash -c 'while :; do :; done' &
        busy+=($!)
    done
fi
mkdir -p "$work/src"
head -c $((blocks * 4096)) /dev/urandom >"$work/src/A.BIN"
head -c $((blocks * 4096 + 777)) /dev/urandom >"$work/src/B.BIN"
peer_run=(chrt -f 10 taskset -c "$pcpu" "$peer" --nap-every=40 --nap-ms=30)
declare -A exact failed wrong repeats over longest cut count
for w in peer-sends kopel-sends; do
    exact[$w]=0 failed[$w]=0 wrong[$w]=0 repeats[$w]=0 over[$w]=0 longest[$w]=0 cut[$w]=0 count[$w]=0
done
for ((i = 0; i < runs; i++)); do
    c="$cable-$i"
    d="$work/r$i"; mkdir -p "$d"
    if [ "$way" = peer-sends ] || { [ "$way" = both ] && ((i % 2 == 0)); }; then
        w=peer-sends
        (cd "$d" && exec timeout 200 taskset -c "$kcpu" "$kopel" --headless --cable="$c" --cable-plain /O) &
        k=$!
        out=$(timeout 200 "${peer_run[@]}" --cable="$c" send --quit "$work/src/A.BIN" "$work/src/B.BIN")
        wait $k
        answered=$(grep 'reply 0 ' <<<"$out" | awk '{print $2}')
    else
        w=kopel-sends
        timeout 200 "${peer_run[@]}" --cable="$c" receive "$d" --files=2 >"$d.out" &
        p=$!
        (cd "$work/src" && exec timeout 200 taskset -c "$kcpu" "$kopel" --headless --cable="$c" --cable-plain /Z '*.BIN') &
        k=$!
        wait $p
        kill $k 2>/dev/null; wait $k 2>/dev/null
        out=$(cat "$d.out")
        answered=$(grep '^closed' <<<"$out" | awk '{print $2}')
    fi
    count[$w]=$((count[$w] + 1))
    for f in A B; do
        if grep -q "$f.BIN" <<<"$answered"; then
            if cmp -s "$work/src/$f.BIN" "$d/$f.BIN"; then exact[$w]=$((exact[$w] + 1)); else wrong[$w]=$((wrong[$w] + 1)); fi
        else
            failed[$w]=$((failed[$w] + 1))
        fi
    done
    last=$(tail -1 <<<"$out")
    if grep -q '^counts ' <<<"$last"; then
        repeats[$w]=$((repeats[$w] + $(sed -n 's/.* repeats \([0-9]*\) .*/\1/p' <<<"$last")))
        o=$(sed -n 's/.* over_1s \([0-9]*\).*/\1/p' <<<"$last")
        over[$w]=$((over[$w] + o))
        l=$(sed -n 's/.* longest_ms \([0-9]*\) .*/\1/p' <<<"$last")
        [ "$l" -gt "${longest[$w]}" ] && longest[$w]=$l
        [ "$o" -gt 0 ] && echo "run $i ($w): $last" >&2
    else
        cut[$w]=$((cut[$w] + 1))
    fi
    rm -f "$cable_dir/kopel-cable-$c" "$cable_dir/kopel-cable-$c.frames"
    rm -rf "$d" "$d.out"
done
for w in peer-sends kopel-sends; do
    [ "${count[$w]}" -gt 0 ] || continue
    echo "$w: runs ${count[$w]} files exact ${exact[$w]} failed ${failed[$w]} silently-wrong ${wrong[$w]} repeats ${repeats[$w]} stalls>1s ${over[$w]} longest ${longest[$w]}ms peer-cut-off ${cut[$w]}"
done
