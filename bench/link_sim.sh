#!/usr/bin/env bash
# The link simulation over many seeds: every pair of this program's ends
# with the DOS computers, both ways, and with itself, each pair in a process
# of its own, a line of counts per pair.
#
#   bash bench/link_sim.sh BUILD_DIR SEEDS [HARSHNESS] [FIRST_SEED]
#
# BUILD_DIR holds tests/link_sim.  A seed that broke a promise is printed
# with the command that replays it.
set -euo pipefail
build=${1:?build directory}
seeds=${2:-1000}
harshness=${3:-1}
first=${4:-1}
tool=$build/tests/link_sim
[ -x "$tool" ] || { echo "no $tool: build the tests first" >&2; exit 2; }
pairs=()
for kopel in kopel-cable kopel-ppdev; do
  for dos in 8088 286 486 pentium; do
    pairs+=("$kopel $dos" "$dos $kopel")
  done
  pairs+=("$kopel $kopel")
done
jobs=$(nproc)
printf '%s\n' "${pairs[@]}" |
  xargs -P "$jobs" -L 1 bash -c '"$0" --requester="$1" --responder="$2" --seeds='"$seeds"' --seed='"$first"' --harshness='"$harshness"' || true' "$tool" |
  sort
