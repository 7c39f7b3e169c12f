#!/usr/bin/env bash
# Terminal types at the edges: one that cannot move the cursor (TERM=dumb)
# is refused with exit status 2 before anything is drawn; one without an
# alternate screen (TERM=vt100) gets a clear screen back at the exit.
#   usage: test_terminal_types.sh path/to/kopel
set -uo pipefail

kopel=$(realpath "${1:?usage: test_terminal_types.sh path/to/kopel}")
sock="kopel-types-$$"
work=$(mktemp -d "${TMPDIR:-/tmp}/kopel-types.XXXXXX")
failures=0
cleanup() {
    tmux -L "$sock" kill-server 2>/dev/null || true
    rm -rf "$work"
    rm -f /dev/shm/kopel-cable-"types-$$"
}
trap cleanup EXIT
. "$(dirname "$0")/tmux_session.sh"

echo "PS1='prompt\$ '" >"$work/rc"
t -f /dev/null new-session -d -s sh -x 80 -y 25 -c "$work" "bash --noprofile --rcfile '$work/rc'"
wait_for sh 'prompt$' 10 || fail "no shell"

t send-keys -t sh "TERM=dumb '$kopel' --cable=types-$$; echo EXIT=\$?" Enter
wait_for sh 'EXIT=' 10 || fail "dumb: did not end"
screen_of sh | grep -qx 'EXIT=2' || fail "dumb: exit status not 2"
screen_of sh | grep -qF 'cannot move the cursor' || fail "dumb: no clear message"
screen_of sh | grep -qF 'Versie' && fail "dumb: the screen was drawn"

t send-keys -t sh "clear; echo BEFORE; TERM=vt100 '$kopel' --cable=types-$$; echo EXIT=\$?" Enter
wait_for sh 'Functie Toetsen' 10 || fail "vt100: no main screen"
t send-keys -t sh F7
wait_for sh 'EXIT=0' 10 || fail "vt100: did not end with 0"
screen_of sh | grep -qE 'Versie|Functie Toetsen|Hoofdmenu|░' && fail "vt100: the last picture stayed"

if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)" >&2
    exit 1
fi
echo "terminal types: ok"
