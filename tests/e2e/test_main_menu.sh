#!/usr/bin/env bash
# The main menu as a person uses it: the highlight follows Down and Up, F3
# shows the help over the menu and Return turns its page, Esc closes it and
# the menu waits with the same item highlighted, "4" ends the program.
# Usage: test_main_menu.sh path/to/kopel
set -u

KOPEL=$(realpath "${1:?usage: $0 path/to/kopel}")
SOCK="kopel-menu-$$"
T=$(mktemp -d /tmp/kopel-menu-e2e.XXXXXX)

cleanup() {
    tmux -L "$SOCK" kill-server 2>/dev/null
    rm -rf "$T"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    echo "---- screen ----" >&2
    tmux -L "$SOCK" capture-pane -p -t kopel >&2 2>/dev/null
    exit 1
}

screen() { tmux -L "$SOCK" capture-pane -p -t kopel; }
cells() { tmux -L "$SOCK" capture-pane -p -e -t kopel; }
keys() { tmux -L "$SOCK" send-keys -t kopel "$@"; }

# wait_for TEXT [SECONDS]: until the screen shows TEXT (a fixed string).
wait_for() {
    local limit=$(( ${2:-10} * 10 ))
    for ((i = 0; i < limit; i++)); do
        screen | grep -qF -- "$1" && return 0
        sleep 0.1
    done
    fail "no \"$1\" on the screen"
}

# wait_gone TEXT: until the screen no longer shows TEXT.
wait_gone() {
    for ((i = 0; i < 100; i++)); do
        screen | grep -qF -- "$1" || return 0
        sleep 0.1
    done
    fail "\"$1\" stays on the screen"
}

ITEMS=("1 - Verzenden van files en directories"
       "2 - Ontvangen van files en directories"
       "3 - Testen van de verbindingskabel"
       "4 - Verlaat programma")

# The number of the menu item drawn in reverse (light grey background), or
# "none" / "several".
highlighted() {
    local found="none" n line
    local all
    all=$(cells)
    for n in 1 2 3 4; do
        line=$(grep -F -- "${ITEMS[n - 1]}" <<<"$all")
        if [[ "$line" == *"47m${ITEMS[n - 1]}"* || "$line" == *"[7m${ITEMS[n - 1]}"* ]]; then
            [ "$found" == "none" ] && found=$n || found="several"
        fi
    done
    echo "$found"
}

# wait_highlight N: until item N is the highlighted one.
wait_highlight() {
    local now
    for ((i = 0; i < 50; i++)); do
        now=$(highlighted)
        [ "$now" == "$1" ] && return 0
        sleep 0.1
    done
    fail "item $1 not highlighted (highlighted: $now)"
}

mkdir -p "$T/c"
printf 'set -g status off\nset -g default-terminal xterm-256color\n' > "$T/tmux.conf"
tmux -L "$SOCK" -f "$T/tmux.conf" new-session -d -s kopel -x 80 -y 25 \
    "cd '$T/c' && '$KOPEL' --cable=menu-e2e-$$; echo KOPEL-ENDED \$?; sleep 60" ||
    fail "tmux did not start"

wait_for " Hoofdmenu "
for item in "${ITEMS[@]}"; do wait_for "$item"; done
wait_for " Functie Toetsen "
wait_highlight 1

keys Down
wait_highlight 2
keys Down
wait_highlight 3
keys Up
wait_highlight 2

keys F3
wait_for "═ Help ═"   # the title on the frame, not the legend's "F3 : Help"
wait_for "Gebruik: KOPEL <van> <naar> <opties>"
wait_for "Type <Return>"
keys Enter
wait_for "Om filenamen van subdirectorienamen te onderscheiden"
screen | grep -qF "Gebruik: KOPEL" && fail "page 1 still shown after Return"
keys Escape
wait_gone "═ Help ═"
for item in "${ITEMS[@]}"; do wait_for "$item"; done
wait_highlight 2

keys 4
wait_for "KOPEL-ENDED 0"
echo "PASS"
