#!/usr/bin/env bash
# KOPEL over the virtual cable beside the bare nibble interlock, in one run:
#   1. link_bench throughput: the bare interlock and 4096-byte frames;
#   2. one 16 MB file sent from one KOPEL to another (/Z to /O);
#   3. a tree of 1000 files of 1 KB in 10 directories (/Z /S to /O).
# Each KOPEL pair runs on a fresh cable with the receiver and the sender on
# the same two processors as the two sides of link_bench.  A transfer is
# timed from the sender's start until the last file is complete on the
# receiving side (size reached and date stamped at the close).
#   usage: bench/compare.sh path/to/kopel path/to/link_bench [runs] [MB]
# With several runs it prints every run and the medians.
set -euo pipefail

kopel=$(realpath "${1:?usage: compare.sh path/to/kopel path/to/link_bench [runs] [MB]}")
bench=$(realpath "${2:?usage: compare.sh path/to/kopel path/to/link_bench [runs] [MB]}")
runs=${3:-1}
mb=${4:-16}
for p in "$kopel" "$bench"; do [ -x "$p" ] || { echo "compare.sh: $p is not a program" >&2; exit 1; }; done

work=$(mktemp -d "${TMPDIR:-/tmp}/kopel-compare.XXXXXX")
pids=()
cables=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
    for c in "${cables[@]}"; do rm -f "/dev/shm/kopel-cable-$c"; done
}
trap cleanup EXIT

# Two processors for both sides of every measurement: the two idlest over
# one second (other work on a shared machine tends to sit on the first
# ones), or those named in KOPEL_BENCH_CPUS ("3,4").
if [ -n "${KOPEL_BENCH_CPUS:-}" ]; then
    IFS=, read -r cpu_a cpu_b <<<"$KOPEL_BENCH_CPUS"
else
    read -r cpu_a cpu_b < <(python3 - <<'PY'
import os, time
def idle():
    out = {}
    for line in open("/proc/stat"):
        f = line.split()
        if f[0].startswith("cpu") and f[0] != "cpu":
            v = list(map(int, f[1:]))
            out[int(f[0][3:])] = (sum(v), v[3] + v[4])
    return out
a = idle(); time.sleep(1); b = idle()
allowed = sorted(os.sched_getaffinity(0))
free = sorted(allowed, key=lambda c: -(b[c][1] - a[c][1]) / max(1, b[c][0] - a[c][0]))
pair = sorted(free[:2]) if len(free) > 1 else [allowed[0], allowed[0]]
print(pair[0], pair[1])
PY
)
fi

stamp='2001-02-03 04:05:06'
stamp_late='2001-02-03 04:05:08'   # the date survives with its 2-second DOS resolution
mkdir -p "$work/file" "$work/tree/SRC"
head -c $((mb * 1024 * 1024)) /dev/urandom >"$work/file/BIG.DAT"
for d in $(seq -w 0 9); do
    mkdir -p "$work/tree/SRC/D$d"
    for f in $(seq -w 0 99); do head -c 1024 /dev/urandom >"$work/tree/SRC/D$d/F$f.DAT"; done
done
find "$work/file" "$work/tree" -type f -exec touch -d "$stamp" {} +
file_bytes=$((mb * 1024 * 1024))
tree_bytes=$((1000 * 1024))

now() { date +%s.%N; }

# complete DIR COUNT SIZE: COUNT files of SIZE bytes under DIR, each with
# the source's date (stamped at its close).
complete() {
    local n
    n=$(find "$1" -type f -size "$3"c ! -newermt "$stamp_late" 2>/dev/null | wc -l)
    [ "$n" -ge "$2" ]
}

# transfer NAME SRCDIR COUNT SIZE ARGS...: seconds from the sender's start
# until COUNT files of SIZE bytes have arrived.
transfer() {
    local name=$1 src=$2 count=$3 size=$4
    shift 4
    local cable="cmp-$$-$name" recv="$work/recv-$name"
    cables+=("$cable")
    rm -rf "$recv" && mkdir -p "$recv"
    (cd "$recv" && exec taskset -c "$cpu_a" "$kopel" --headless --cable="$cable" /O) &
    local receiver=$!
    pids+=($receiver)
    sleep 0.5
    local start end
    start=$(now)
    (cd "$src" && exec taskset -c "$cpu_b" "$kopel" --headless --cable="$cable" "$@") &
    local sender=$!
    pids+=($sender)
    local deadline=$(($(date +%s) + 900))
    until complete "$recv" "$count" "$size"; do
        [ "$(date +%s)" -le "$deadline" ] || { echo "compare.sh: $name did not finish" >&2; exit 1; }
        kill -0 "$receiver" 2>/dev/null && kill -0 "$sender" 2>/dev/null ||
            { echo "compare.sh: a KOPEL ended early ($name)" >&2; exit 1; }
        sleep 0.02
    done
    end=$(now)
    kill "$sender" "$receiver" 2>/dev/null || true
    wait "$sender" "$receiver" 2>/dev/null || true
    awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }'
}

declare -a bare_r frame_r file_r tree_r
for ((run = 1; run <= runs; run++)); do
    out=$(taskset -c "$cpu_a,$cpu_b" "$bench" throughput "$mb")
    bare=$(awk '/^bare/ { print $4 }' <<<"$out")
    frame=$(awk '/^frames/ { print $5 }' <<<"$out")
    t_file=$(transfer "file$run" "$work/file" 1 "$file_bytes" /Z BIG.DAT)
    cmp -s "$work/file/BIG.DAT" "$work/recv-file$run/BIG.DAT" || { echo "compare.sh: received file differs" >&2; exit 1; }
    t_tree=$(transfer "tree$run" "$work/tree" 1000 1024 /Z /S 'SRC\')
    diff -r "$work/tree/SRC" "$work/recv-tree$run" >/dev/null || { echo "compare.sh: received tree differs" >&2; exit 1; }
    rm -rf "$work/recv-file$run" "$work/recv-tree$run"
    f_rate=$(awk -v b="$file_bytes" -v t="$t_file" 'BEGIN { printf "%.0f", b / t }')
    t_rate=$(awk -v b="$tree_bytes" -v t="$t_tree" 'BEGIN { printf "%.0f", b / t }')
    bare_r+=("$bare"); frame_r+=("$frame"); file_r+=("$f_rate"); tree_r+=("$t_rate")
    awk -v r="$run" -v b="$bare" -v f="$frame" -v x="$f_rate" -v y="$t_rate" -v tf="$t_file" -v tt="$t_tree" 'BEGIN {
        printf "run %d: bare %.0f B/s, frames %.0f B/s (%.3f), %d MB file %.0f B/s in %.2f s (%.3f), tree %.0f B/s in %.2f s (%.3f)\n",
            r, b, f, f / b, '"$mb"', x, tf, x / b, y, tt, y / b }'
done

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
mb_=$(median "${bare_r[@]}"); mf=$(median "${frame_r[@]}"); mx=$(median "${file_r[@]}"); my=$(median "${tree_r[@]}")
echo "machine: $(nproc) processors, load average $(cut -d' ' -f1-3 /proc/loadavg), pinned to $cpu_a and $cpu_b"
awk -v b="$mb_" -v f="$mf" -v x="$mx" -v y="$my" -v n="$runs" 'BEGIN {
    printf "median of %d: bare nibble interlock     %9.0f bytes/s\n", n, b
    printf "              frames of 4096 bytes      %9.0f bytes/s  ratio %.3f\n", f, f / b
    printf "              '"$mb"' MB file (/Z, /O)        %9.0f bytes/s  ratio %.3f\n", x, x / b
    printf "              1000 x 1 KB tree (/Z /S)  %9.0f bytes/s  ratio %.3f\n", y, y / b }'
