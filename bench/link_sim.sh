#!/usr/bin/env bash
# The link simulation over many seeds: every pair of this program's ends
# with the DOS computers, both ways, and with itself, each pair in a process
# of its own, a line of counts per pair.
#
#   bash bench/link_sim.sh BUILD_DIR SEEDS [HARSHNESS] [FIRST_SEED] [OPTION...]
#
# BUILD_DIR holds tests/link_sim.  HARSHNESS 3 gives the DOS ends the
# schedules of a busy DOS computer, chosen by the seed; further options go
# to every sweep as they are (a schedule such as --tsr-us=8000, --messages=N,
# bounds such as --max-clashes=0).  A seed that broke a promise is printed
# with the command that replays it.  LINK_SIM_JOBS sweeps run at a time
# (default: the processors).
set -euo pipefail
build=${1:?build directory}
seeds=${2:-1000}
harshness=${3:-1}
first=${4:-1}
shift $(( $# < 4 ? $# : 4 ))
tool=$build/tests/link_sim
[ -x "$tool" ] || { echo "no $tool: build the tests first" >&2; exit 2; }
pairs=()
for kopel in kopel-cable kopel-ppdev; do
  for dos in 8088 286 386sx 486 pentium; do
    pairs+=("$kopel $dos" "$dos $kopel")
  done
  pairs+=("$kopel $kopel")
done
jobs=${LINK_SIM_JOBS:-$(nproc)}
# The further options, one a line, as each sweep gets them.
export LINK_SIM_OPTIONS
LINK_SIM_OPTIONS=$(printf '%s\n' "$@")
printf '%s\n' "${pairs[@]}" |
  xargs -P "$jobs" -L 1 bash -c 'mapfile -t more <<<"$LINK_SIM_OPTIONS"; [ -n "${more[0]}" ] || more=()
    "$0" --requester="$1" --responder="$2" --seeds='"$seeds"' --seed='"$first"' --harshness='"$harshness"' "${more[@]}" || true' "$tool" |
  sort
