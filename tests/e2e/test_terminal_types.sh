#!/usr/bin/env bash
# Terminal types at the edges: one that cannot move the cursor (TERM=dumb)
# is refused with exit status 2 before anything is drawn; one without an
# alternate screen (TERM=vt100) gets a clear screen back at the exit.  An
# 80 x 24 or 80 x 23 terminal shows all of KOPEL.
#   usage: test_terminal_types.sh path/to/kopel
set -uo pipefail
export LC_ALL=C.UTF-8   # character-wise substrings of the captured rows

. "$(dirname "$0")/tmux_session.sh"
e2e_begin types "$@"

echo "PS1='prompt\$ '" >"$work/rc"
t -f /dev/null new-session -d -s sh -x 80 -y 25 -c "$work" "bash --noprofile --rcfile '$work/rc'"
t set-option -g window-size manual
t set-option -g status off
wait_for sh 'prompt$' 10 || fail "no shell"

t send-keys -t sh "TERM=dumb '$kopel' --cable=$cable; echo EXIT=\$?" Enter
wait_for_line sh 'EXIT=[0-9]+' 10 || fail "dumb: did not end"
screen_of sh | grep -qx 'EXIT=2' || fail "dumb: exit status not 2"
screen_of sh | grep -qF 'cannot move the cursor' || fail "dumb: no clear message"
# The rows joined: the message wraps at 80 columns.
screen_of sh | tr -d '\n' | grep -qF -- '--batch with /Z or /O' || fail "dumb: the message does not offer --batch"
screen_of sh | grep -qF 'Versie' && fail "dumb: the screen was drawn"

t send-keys -t sh "clear; echo BEFORE; TERM=vt100 '$kopel' --cable=$cable; echo EXIT=\$?" Enter
wait_for sh 'Functie Toetsen' 10 || fail "vt100: no main screen"
t send-keys -t sh F7
wait_for sh 'EXIT=0' 10 || fail "vt100: did not end with 0"
screen_of sh | grep -qE 'Versie|Functie Toetsen|Hoofdmenu|░' && fail "vt100: the last picture stayed"

# An ordinary 80 x 24 terminal, and 80 x 23 under a tmux status line: all
# of KOPEL is there (only background rows are left out).
t send-keys -t sh "clear; '$kopel' --cable=$cable; echo EXIT=\$?" Enter
wait_for sh 'Functie Toetsen' 10 || fail "no main screen"
# Whether the screen shows all of KOPEL in its rows: the banner's top, and
# the legend's bottom frame on the last row.
all_shown() {
    local screen last
    screen=$(screen_of sh)
    echo "$screen" | grep -qF 'te klein' && return 1
    echo "$screen" | grep -qF 'Versie 4.10' || return 1
    last=$(echo "$screen" | sed -n "${1}p")
    [ "${last:1:3}" = "╘══" ]
}
for rows in 24 23; do
    t resize-window -t sh -x 80 -y "$rows"
    shown=no
    for _ in $(seq 50); do
        all_shown "$rows" && { shown=yes; break; }
        sleep 0.1
    done
    [ "$shown" = yes ] || { fail "$rows rows: not all of KOPEL is shown"; screen_of sh >&2; }
done
t resize-window -t sh -x 80 -y 22
wait_for sh 'te klein' 5 || fail "22 rows: no notice"
t resize-window -t sh -x 80 -y 25
wait_for sh 'Functie Toetsen' 5 || fail "drawn again at 25 rows"
t send-keys -t sh F7
wait_for sh 'EXIT=0' 10 || fail "did not end"

e2e_end
