#!/usr/bin/env bash
# The speed of the link in the simulation: KB/s of file data in simulated
# time, against each DOS profile, this program on the virtual cable's plain
# end and on a real port (ppdev), both ways, for the transfer layer's mix of
# requests and for one large file.  Quiet Linux ends (harshness 0), the DOS
# ends with their ordinary interrupts.
#
#   bash bench/link_sim_speed.sh BUILD_DIR [SEEDS] [FILE_BYTES]
#
# SEEDS (default 10) runs of 30 requests for the mix (directory questions
# and files of 0 to 3 blocks of up to 4096 bytes), one run of a file of
# FILE_BYTES (default 4 MB; against the slow port a sixteenth of it, which
# takes as long as the rest together).  A line per pair and direction:
#   REQUESTER RESPONDER mix KB/s file KB/s
set -euo pipefail
build=${1:?build directory}
seeds=${2:-10}
file_bytes=${3:-4194304}
tool=$build/tests/link_sim
[ -x "$tool" ] || { echo "no $tool: build the tests first" >&2; exit 2; }
lines=()
for kopel in kopel-cable kopel-ppdev; do
  for dos in 8088 286 386sx 486 pentium slow-port; do
    lines+=("$kopel $dos" "$dos $kopel")
  done
done
jobs=${LINK_SIM_JOBS:-$(nproc)}
printf '%s\n' "${lines[@]}" |
  xargs -P "$jobs" -L 1 bash -c '
    requester=$1 responder=$2 bytes='"$file_bytes"'
    [ "$requester" = slow-port ] || [ "$responder" = slow-port ] && bytes=$((bytes / 16))
    rate() { grep -o "data [0-9.]* KB/s" | tail -n 1 | cut -d" " -f2; }
    mix=$("$0" --requester="$requester" --responder="$responder" --harshness=0 --seeds='"$seeds"' --messages=30 \
          --max-block=4096 | rate)
    file=$("$0" --requester="$requester" --responder="$responder" --harshness=0 --seeds=1 --messages=1 \
           --file-bytes=$bytes | rate)
    printf "%-12s %-12s mix %7s KB/s  file of %d bytes %7s KB/s\n" "$requester" "$responder" "$mix" "$bytes" "$file"' \
    "$tool" |
  sort
