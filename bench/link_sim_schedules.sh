#!/usr/bin/env bash
# The link simulation against DOS computers with the schedules of a busy
# DOS PC, one sweep per schedule, pair and direction: this program on the
# virtual cable's plain end and on a real port (ppdev), each DOS profile,
# both ways.  A line of counts per sweep, the schedule first:
#
#   long     interrupts of up to a second now and then (1 in 5 of them)
#   tsr      a resident program of 8 ms at every tick
#   verdict  away right after its own last strobe change of a frame (its
#            verdict as receiver) in 1 frame of 4: 8 ms against the plain
#            end, 14 ms against a real port (longer than the holds there)
#   seeded   harshness 3: the seed chooses the DOS end's schedules
#   gaveup   this program away up to 0.3 s right before its last
#            acknowledgement of a verdict in 1 frame of 4, the DOS end's
#            wait 2 ticks: the DOS end gives such frames up
#
#   bash bench/link_sim_schedules.sh BUILD_DIR [SEEDS] [MESSAGES] [SCHEDULE...]
#
# SEEDS (default 25) runs of MESSAGES (default 30) requests each, the Linux
# ends at the default harshness.  LINK_SIM_JOBS sweeps at a time (default:
# the processors); each takes minutes where frames are lost, since both
# ends then wait out their waits.
set -euo pipefail
build=${1:?build directory}
seeds=${2:-25}
messages=${3:-30}
shift $(( $# < 3 ? $# : 3 ))
schedules=("$@")
[ ${#schedules[@]} -gt 0 ] || schedules=(long tsr verdict seeded gaveup)
tool=$build/tests/link_sim
[ -x "$tool" ] || { echo "no $tool: build the tests first" >&2; exit 2; }
lines=()
for schedule in "${schedules[@]}"; do
  for kopel in kopel-cable kopel-ppdev; do
    for dos in 8088 286 386sx 486 pentium slow-port; do
      lines+=("$schedule $kopel $dos" "$schedule $dos $kopel")
    done
  done
done
jobs=${LINK_SIM_JOBS:-$(nproc)}
printf '%s\n' "${lines[@]}" |
  xargs -P "$jobs" -L 1 bash -c '
    schedule=$1 requester=$2 responder=$3
    case $schedule in
      long) options=(--long-interrupt-us=1000000 --long-every=5) ;;
      tsr) options=(--tsr-us=8000) ;;
      verdict)
        away=8000
        [ "$requester" = kopel-ppdev ] || [ "$responder" = kopel-ppdev ] && away=14000
        options=(--away-at=last --away-us=$away --away-every=4) ;;
      seeded) options=(--harshness=3) ;;
      gaveup)
        options=(--away-before-ack-us=-300000 --away-before-ack-every=4)
        case $requester in kopel-*) options+=(--responder-wait=2) ;; *) options+=(--requester-wait=2) ;; esac ;;
      *) echo "no schedule $schedule" >&2; exit 2 ;;
    esac
    out=$("$0" --requester="$requester" --responder="$responder" --seeds='"$seeds"' --messages='"$messages"' \
          "${options[@]}" | tail -n 1) || true
    printf "%-8s %s\n" "$schedule" "$out"' "$tool" |
  sort
