#!/usr/bin/env bash
# A tree of more than 10 MB over a cable that disturbs the data lines: frames
# are repeated (the progress line counts them) and every file arrives equal.
#   usage: test_noisy_cable.sh path/to/kopel
set -uo pipefail

. "$(dirname "$0")/tmux_session.sh"
e2e_begin noise "$@"
# One disturbed read in 1000: with the data lines read until two reads agree,
# a frame of 4096 bytes is repeated about once in 300 (bench/plain_wire.sh),
# so the tree's 2,500 frames show a repetition all but once in thousands.
noise=0.001
# A failure here ends the run at once.

src="$work/send/TREE"
mkdir -p "$src/A/B" "$src/C" "$work/recv"
head -c 1500000 /dev/urandom >"$src/ONE.BIN"
head -c 6000000 /dev/urandom >"$src/A/B/FIVE.BIN"
head -c 1200000 /dev/urandom >"$src/A/TWO.BIN"
head -c 1400000 /dev/urandom >"$src/A/B/THREE.BIN"
head -c 300000 /dev/urandom >"$src/C/FOUR.BIN"
for i in 1 2 3 4 5 6 7 8; do head -c $((i * 517)) /dev/urandom >"$src/C/S$i.DAT"; done
: >"$src/A/EMPTY.DAT"

start recv "$work/recv" --cable="$cable" --cable-noise=$noise /O
wait_for recv "Druk <Esc> om programma af te breken" || give_up "the receiver did not start"
start send "$work/send" --cable="$cable" --cable-noise=$noise /Z /S 'TREE\'

# Until the main menu comes back, watch the progress lines for a repetition.
retries_seen=0
end=$(($(date +%s) + 240))
while :; do
    screens="$(screen_of send)$(screen_of recv)"
    if printf '%s' "$screens" | grep -qE '#Retries = [1-9]'; then retries_seen=1; fi
    printf '%s' "$(screen_of send)" | grep -qF "Hoofdmenu" && break
    [ "$(date +%s)" -le "$end" ] || { screen_of send >&2; give_up "the tree did not arrive in time"; }
    sleep 0.1
done

diff -r "$src" "$work/recv" >/dev/null || { diff -rq "$src" "$work/recv" >&2; give_up "the tree arrived different"; }
[ "$retries_seen" = 1 ] || give_up "no repetition was shown in the progress line"
e2e_end
