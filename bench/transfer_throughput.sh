#!/usr/bin/env bash
# Throughput of one 16 MB file sent from one KOPEL to another over the
# virtual cable: time from the sender's start until the received file is
# complete (its size reached and its date stamped at the close).
#   usage: bench/transfer_throughput.sh path/to/kopel [megabytes]
set -euo pipefail

. "$(dirname "$0")/../tests/e2e/scratch.sh"
scratch_begin bench "${1:?usage: transfer_throughput.sh path/to/kopel [megabytes]}"
mb=${2:-16}

mkdir -p "$work/send" "$work/recv"
head -c $((mb * 1024 * 1024)) /dev/urandom >"$work/send/BIG.DAT"
touch -d '2001-02-03 04:05:06' "$work/send/BIG.DAT"
want_size=$(stat -c %s "$work/send/BIG.DAT")
want_time=$(stat -c %Y "$work/send/BIG.DAT")

(cd "$work/recv" && exec "$kopel" --headless --cable="$cable" /O) &
pids+=($!)
sleep 0.5
start=$(date +%s.%N)
(cd "$work/send" && exec "$kopel" --headless --cable="$cable" /Z BIG.DAT) &
pids+=($!)

deadline=$(( $(date +%s) + 600 ))
while :; do
    f="$work/recv/BIG.DAT"
    if [ -f "$f" ] && [ "$(stat -c %s "$f")" = "$want_size" ]; then
        t=$(stat -c %Y "$f")
        if [ $(( t > want_time ? t - want_time : want_time - t )) -le 2 ]; then break; fi
    fi
    if [ "$(date +%s)" -gt "$deadline" ]; then echo "transfer did not finish" >&2; exit 1; fi
    for p in "${pids[@]}"; do kill -0 "$p" 2>/dev/null || { echo "a KOPEL ended early" >&2; exit 1; }; done
    sleep 0.05
done
end=$(date +%s.%N)
cmp -s "$work/send/BIG.DAT" "$work/recv/BIG.DAT" || { echo "received file differs" >&2; exit 1; }
awk -v s="$start" -v e="$end" -v b="$want_size" 'BEGIN {
    t = e - s; printf "%d bytes in %.2f s: %.1f KB/s (%.2f MB/s)\n", b, t, b / t / 1024, b / t / 1048576 }'
