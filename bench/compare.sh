#!/usr/bin/env bash
# KOPEL over the virtual cable beside the bare nibble interlock, in one run:
#   1. link_bench throughput: the bare interlock and 4096-byte frames;
#   2. one 16 MB file sent from one KOPEL to another (/Z to /O);
#   3. a tree of 1000 files of 1 KB in 10 directories (/Z /S to /O);
#   then the bare interlock once more.
# Each KOPEL pair runs on a fresh cable with the receiver and the sender on
# the same two processors as the two sides of link_bench.  A transfer is
# timed until the last file is complete on the receiving side (size reached
# and date stamped at the close): from the sender's start, and from the
# receiver's first directory or file (the transfer proper, without the
# start of the program and the connection search).
# The host can change the processors' state within one transfer even where
# the bare runs before and after it agree; bench/transfer_interleaved.sh
# sorts many short transfers by state instead.
#   usage: bench/compare.sh path/to/kopel path/to/link_bench [runs] [MB]
# With several runs it prints every run and the medians.
set -euo pipefail

. "$(dirname "$0")/../tests/e2e/scratch.sh"
# Every program started is recorded in pids, and every cable's name starts
# with $cable, so that the clean-up ends and removes them on every way out.
scratch_begin compare "${1:?usage: compare.sh path/to/kopel path/to/link_bench [runs] [MB]}"
bench=$(realpath "${2:?usage: compare.sh path/to/kopel path/to/link_bench [runs] [MB]}")
runs=${3:-1}
mb=${4:-16}
[ -x "$bench" ] || { echo "compare.sh: $bench is not a program" >&2; exit 1; }

# The two processors for both sides of every measurement.
. "$(dirname "$0")/cpu_pair.sh"
cpu_pair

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

# watch RECVDIR COUNT SIZE DEADLINE READY: waits until COUNT files of SIZE
# bytes under RECVDIR carry the source's date (stamped at their close) and
# prints two times, measured from the moment it creates the file READY
# (the sender is started once it exists, so that the watcher's own start
# is not counted): the first appearance of anything under RECVDIR or of a
# file the receiver writes there without a name yet (the
# first directory or file the receiver makes, after the connection is
# made) and the completion of the last file.
watch() {
    PYTHONPATH="$(dirname "$0")" python3 - "$@" <<'PY'
import os, sys, time
from arrivals import is_temporary, receiving_unnamed
recv, count, size, deadline, ready = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4]), sys.argv[5]
receiver = sys.argv[6]
late = time.mktime(time.strptime("2001-02-03 04:05:08", "%Y-%m-%d %H:%M:%S"))
t0 = time.monotonic()
open(ready, "w").close()
first = None
done = set()
while True:
    now = time.monotonic()
    if first is None:
        if os.listdir(recv) or receiving_unnamed(receiver, recv):
            first = now
        else:
            time.sleep(0.0005)
            continue
    for root, _, files in os.walk(recv):
        for f in files:
            if is_temporary(f):
                continue
            p = os.path.join(root, f)
            if p in done:
                continue
            try:
                st = os.stat(p)
            except FileNotFoundError:
                continue
            if st.st_size == size and st.st_mtime <= late:
                done.add(p)
    if len(done) >= count:
        print(f"{first - t0:.4f} {time.monotonic() - t0:.4f}")
        break
    if time.time() > deadline:
        sys.exit(1)
    time.sleep(0.002)
PY
}

# transfer NAME SRCDIR COUNT SIZE ARGS...: writes to $work/result the seconds from the
# sender's start until COUNT files of SIZE bytes have arrived, and the
# seconds of the transfer proper (from the receiver's first directory or
# file to the last file).
transfer() {
    local name=$1 src=$2 count=$3 size=$4
    shift 4
    local cable="$cable-$name" recv="$work/recv-$name"
    rm -rf "$recv" && mkdir -p "$recv"
    (cd "$recv" && exec taskset -c "$cpu_a" "$kopel" --headless --cable="$cable" /O) &
    local receiver=$!
    pids+=($receiver)
    sleep 0.5
    rm -f "$work/ready"
    watch "$recv" "$count" "$size" $(($(date +%s) + 900)) "$work/ready" "$receiver" >"$work/times" &
    local watcher=$!
    pids+=($watcher)
    while [ ! -e "$work/ready" ]; do
        kill -0 "$watcher" 2>/dev/null || { echo "compare.sh: the watcher did not start" >&2; exit 1; }
        sleep 0.005
    done
    (cd "$src" && exec taskset -c "$cpu_b" "$kopel" --headless --cable="$cable" "$@") &
    local sender=$!
    pids+=($sender)
    wait "$watcher" || { echo "compare.sh: $name did not finish" >&2; exit 1; }
    read -r first last <"$work/times"
    kill "$sender" "$receiver" 2>/dev/null || true
    wait "$sender" "$receiver" 2>/dev/null || true
    awk -v f="$first" -v l="$last" 'BEGIN { printf "%.4f %.4f\n", l, l - f }' >"$work/result"
}

# The bare interlock (4 MB, with the frames beside it) is measured before,
# between and after the two transfers, and each transfer is set against the
# mean of the two measurements next to it: the speed of the same two
# processors can change from minute to minute on a shared host.
# bare_run: writes to $work/result the bare interlock, the frames and the
# small-file frames in bytes per second.
bare_run() {
    taskset -c "$cpu_a,$cpu_b" "$bench" throughput 4 >"$work/bench.out"
    awk '/^all rounds:/ { print $4, $6, $8 }' \
        "$work/bench.out" >"$work/result"
}
mean() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.0f", (a + b) / 2 }'; }

declare -a bare_r frame_r small_r file_r tree_r filet_r treet_r bare_file bare_tree
for ((run = 1; run <= runs; run++)); do
    bare_run; read -r bare0 frame small <"$work/result"
    transfer "file$run" "$work/file" 1 "$file_bytes" /Z BIG.DAT; read -r t_file x_file <"$work/result"
    cmp -s "$work/file/BIG.DAT" "$work/recv-file$run/BIG.DAT" || { echo "compare.sh: received file differs" >&2; exit 1; }
    bare_run; read -r bare1 _ _ <"$work/result"
    transfer "tree$run" "$work/tree" 1000 1024 /Z /S 'SRC\'; read -r t_tree x_tree <"$work/result"
    diff -r "$work/tree/SRC" "$work/recv-tree$run" >/dev/null || { echo "compare.sh: received tree differs" >&2; exit 1; }
    bare_run; read -r bare2 _ _ <"$work/result"
    rm -rf "$work/recv-file$run" "$work/recv-tree$run"
    rates=$(awk -v fb="$file_bytes" -v tb="$tree_bytes" -v a="$t_file" -v b="$x_file" -v c="$t_tree" -v d="$x_tree" \
        'BEGIN { printf "%.0f %.0f %.0f %.0f", fb / b, tb / d, fb / a, tb / c }')
    read -r f_rate t_rate f_total t_total <<<"$rates"
    bare_r+=("$bare0"); frame_r+=("$frame"); small_r+=("$small")
    bare_file+=("$(mean "$bare0" "$bare1")"); bare_tree+=("$(mean "$bare1" "$bare2")")
    file_r+=("$f_rate"); tree_r+=("$t_rate"); filet_r+=("$f_total"); treet_r+=("$t_total")
    awk -v r="$run" -v b0="$bare0" -v b1="$bare1" -v b2="$bare2" -v f="$frame" -v s="$small" -v x="$f_rate" -v y="$t_rate" \
        -v tf="$t_file" -v xf="$x_file" -v tt="$t_tree" -v xt="$x_tree" 'BEGIN {
        printf "run %d: bare %.0f, %.0f, %.0f B/s; frames %.3f, small-file frames %.3f; '"$mb"' MB file %.2f s (transfer %.2f s, %.3f); tree %.2f s (transfer %.2f s, %.3f)\n",
            r, b0, b1, b2, f / b0, s / b0, tf, xf, 2 * x / (b0 + b1), tt, xt, 2 * y / (b1 + b2) }'
done

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratios() {   # median of the run-by-run ratios of the rates in $1[] to those in $2[]
    local -n rates=$1 bares=$2
    local out=() i
    for i in "${!rates[@]}"; do out+=("$(awk -v x="${rates[$i]}" -v b="${bares[$i]}" 'BEGIN { printf "%.4f", x / b }')"); done
    median "${out[@]}"
}
echo "machine: $(nproc) processors, load average $(cut -d' ' -f1-3 /proc/loadavg), pinned to $cpu_a and $cpu_b"
printf 'median of %d runs (ratio: to the bare interlock measured next to it)\n' "$runs"
printf '  bare nibble interlock                 %9.0f bytes/s\n' "$(median "${bare_r[@]}")"
printf '  frames of 4096 bytes                  %9.0f bytes/s  ratio %.3f\n' "$(median "${frame_r[@]}")" "$(ratios frame_r bare_r)"
printf '  frames of a 1 KB file (no files)      %9.0f bytes/s  ratio %.3f\n' "$(median "${small_r[@]}")" "$(ratios small_r bare_r)"
printf '  %2d MB file, transfer                  %9.0f bytes/s  ratio %.3f\n' "$mb" "$(median "${file_r[@]}")" "$(ratios file_r bare_file)"
printf '  %2d MB file, from the sender'"'"'s start    %9.0f bytes/s  ratio %.3f\n' "$mb" "$(median "${filet_r[@]}")" "$(ratios filet_r bare_file)"
printf '  1000 x 1 KB tree, transfer            %9.0f bytes/s  ratio %.3f\n' "$(median "${tree_r[@]}")" "$(ratios tree_r bare_tree)"
printf '  1000 x 1 KB tree, from the start      %9.0f bytes/s  ratio %.3f\n' "$(median "${treet_r[@]}")" "$(ratios treet_r bare_tree)"
