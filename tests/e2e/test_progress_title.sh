#!/usr/bin/env bash
# The live state of a transfer in the terminal's title (tmux keeps it as the
# pane's title): the sending side's share of a large file, the receiving
# side's bytes, and the title from before back once KOPEL has ended.
#   usage: test_progress_title.sh path/to/kopel
set -uo pipefail

. "$(dirname "$0")/tmux_session.sh"
e2e_begin title "$@"
title_of() { t display-message -p -t "$1" '#{pane_title}'; }
# Waits until a pane's title matches an extended regular expression.
wait_title() {
    local end=$(($(date +%s) + ${3:-30}))
    while [ "$(date +%s)" -le "$end" ]; do
        title_of "$1" | grep -qE -- "$2" && return 0
        sleep 0.05
    done
    echo "--- title of $1: $(title_of "$1")" >&2
    return 1
}

mkdir -p "$work/send" "$work/recv"
head -c 40000000 /dev/urandom >"$work/send/GROOT.BIN"
echo "PS1='prompt\$ '" >"$work/rc"

start recv "$work/recv" --cable="$cable" /O
t new-session -d -s send -x 80 -y 25 -c "$work/send" "bash --noprofile --rcfile '$work/rc'"
wait_for send 'prompt$' 10 || fail "no shell"
t send-keys -t send "printf '\\033]2;de oude titel\\007'" Enter
wait_title send '^de oude titel$' 5 || fail "the shell's title was not set"
t send-keys -t send "'$kopel' --cable=$cable /Z GROOT.BIN; echo EXIT=\$?" Enter

wait_title send '^KOPEL zenden: C:\\GROOT\.BIN [0-9]{1,2}% \([0-9.]+ MB van 40\.0 MB\), [0-9.]+ [kM]B/s, nog [0-9]+:[0-9]{2} \| 0 files' ||
    fail "sending side: no share, rate and time left in the title"
wait_title recv '^KOPEL ontvangen: C:\\GROOT\.BIN [0-9.]+ [kM]B' || fail "receiving side: no bytes in the title"
wait_title send '^KOPEL klaar, verzonden: 1 file, 40\.0 MB$' 240 || fail "sending side: no total at the end"
wait_for send "Hoofdmenu" 10 || fail "no main menu after the send"
t send-keys -t send F7
wait_for send 'EXIT=0' 10 || fail "did not end"
[ "$(title_of send)" = "de oude titel" ] || fail "the old title did not come back: $(title_of send)"
# The screen itself shows nothing of the title.
screen_of send | grep -qF 'KOPEL zenden' && fail "the title appeared on the screen"

e2e_end
