#!/usr/bin/env bash
# The rate of one large file between two KOPELs on real-port paths: each
# drives its port through the ppdev backend, the kernel's ppdev replaced by
# the stand-in (kopel_standin), each register access costing ACCESS_NS
# (default 1500, about what an ioctl on a real port costs).  Time from the
# sender's start to its end, batch mode on both sides.
#   usage: bench/parport_pair_rate.sh BUILD_DIR [MB] [RUNS] [ACCESS_NS]   (default 2 3 1500)
set -euo pipefail

build=$(realpath "${1:?usage: parport_pair_rate.sh BUILD_DIR [MB] [RUNS] [ACCESS_NS]}")
standin=$build/tests/kopel_standin
setup=$build/tests/ppdev_standin_setup
[ -x "$standin" ] && [ -x "$setup" ] || { echo "parport_pair_rate.sh: no $standin or $setup" >&2; exit 1; }
mb=${2:-2}
runs=${3:-3}
access=${4:-1500}
. "$(dirname "$0")/../tests/e2e/scratch.sh"
scratch_begin pp-rate "$standin"

mkdir -p "$work/src"
head -c $((mb * 1048576)) /dev/urandom >"$work/src/GROOT.BIN"
for run in $(seq "$runs"); do
    rm -rf "$work/s" "$work/recv"
    mkdir -p "$work/s" "$work/recv"
    "$setup" "$work/s" 378
    (cd "$work/recv" && exec env KOPEL_PPDEV_STANDIN="$work/s" KOPEL_PPDEV_MACHINE=1 KOPEL_PPDEV_ACCESS_NS="$access" \
        "$standin" --batch --quiet --parport="$work/s/pc1/parport0" /O </dev/null 2>"$work/recv.log") &
    pids=($!)
    t0=$(date +%s.%N)
    (cd "$work/src" && env KOPEL_PPDEV_STANDIN="$work/s" KOPEL_PPDEV_MACHINE=0 KOPEL_PPDEV_ACCESS_NS="$access" \
        "$standin" --batch --quiet --end-receiver --parport="$work/s/pc0/parport0" /Z GROOT.BIN 'C:\' \
        </dev/null 2>"$work/send.log") || { echo "run $run: the send failed: $(cat "$work/send.log")" >&2; exit 1; }
    t1=$(date +%s.%N)
    wait "${pids[0]}" || true
    cmp -s "$work/src/GROOT.BIN" "$work/recv/GROOT.BIN" || { echo "run $run: the file differs" >&2; exit 1; }
    awk -v a="$t0" -v b="$t1" -v n=$((mb * 1048576)) -v r="$run" -v ns="$access" 'BEGIN {
        s = b - a; printf "run %d: %.2f s, %.1f KB/s, %.2f us a byte, %.1f accesses of %d ns a nibble\n",
            r, s, n / s / 1000, s * 1e6 / n, (ns > 0 ? s * 1e9 / n / 2 / ns : 0), ns }'
done
