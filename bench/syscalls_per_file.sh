#!/usr/bin/env bash
# System calls per file of a batch transfer of a tree of 1 KB files between
# two programs on a virtual cable, each under strace -c -f: the calls a file
# costs on each side, without the link's own (futex, membarrier,
# clock_nanosleep, sched_yield), and how many of them are syncs.  With
# --headless the receiver runs without the batch log (--headless in place
# of --batch), as a receiver left waiting on a machine without a person.
#   usage: bench/syscalls_per_file.sh path/to/kopel [files] [--headless]   (default 1000)
set -euo pipefail

. "$(dirname "$0")/../tests/e2e/scratch.sh"
scratch_begin calls "${1:?usage: syscalls_per_file.sh path/to/kopel [files]}"
files=${2:-1000}
receiver_mode=--batch
[ "${3:-}" = --headless ] && receiver_mode=--headless
command -v strace >/dev/null || { echo "syscalls_per_file.sh: strace is not installed" >&2; exit 1; }

mkdir -p "$work/src/TREE" "$work/recv"
for i in $(seq 1 "$files"); do head -c 1024 /dev/urandom >"$work/src/TREE/F$i.DAT"; done
(cd "$work/recv" && exec strace -f -c -o "$work/recv.calls" "$kopel" "$receiver_mode" --cable="$cable" /O 2>/dev/null </dev/null) &
receiver=$!
pids+=("$receiver")
sleep 0.5
(cd "$work/src" && exec strace -f -c -o "$work/send.calls" "$kopel" --batch --end-receiver --cable="$cable" /Z /S 'TREE\' 2>/dev/null </dev/null)
wait "$receiver" || true
got=$(find "$work/recv" -type f | wc -l)
[ "$got" = "$files" ] || { echo "syscalls_per_file.sh: $got of $files files arrived" >&2; exit 1; }

for side in recv send; do
    echo "== $([ $side = recv ] && echo receiver || echo sender): calls a file"
    awk -v n="$files" '
        $NF == "total" || $NF ~ /^(futex|membarrier|clock_nanosleep|sched_yield)$/ { next }
        $1 ~ /^[0-9.]+$/ && NF >= 5 {
            calls = $4; name = $NF
            if (calls / n >= 0.5) { printf "  %-14s %5.2f\n", name, calls / n; all += calls / n; if (name == "fsync") s += calls / n }
        }
        END { printf "  %-14s %5.2f\n  %-14s %5.2f\n", "all", all, "besides syncs", all - s }' "$work/$side.calls"
done
