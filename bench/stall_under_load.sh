#!/usr/bin/env bash
# Runs a link_send loop against a link_receive loop (4096-byte frames) while
# every core is kept busy by a busy loop of its own, and reports how many
# frames stalled and were repeated.
#   bench/stall_under_load.sh path/to/link_bench [MB]
set -u
bench=${1:?path to link_bench}
mb=${2:-64}
cores=$(nproc)
. "$(dirname "$0")/../tests/e2e/scratch.sh"
scratch_begin stall
for ((i = 0; i < cores; i++)); do
    bash -c 'while :; do :; done' &
    pids+=($!)
done
echo "load: $cores busy loops on $cores cores"
"$bench" transfer "$mb"
