#!/usr/bin/env bash
# The main menu as a person uses it: the highlight follows Down and Up, F3
# shows the help over the menu and Return turns its page, Esc closes it and
# the menu waits with the same item highlighted, "4" ends the program.
# Usage: test_main_menu.sh path/to/kopel
set -u

. "$(dirname "$0")/tmux_session.sh"
e2e_begin menu "$@"

# wait_gone TEXT: until the menu's screen no longer shows TEXT.
wait_gone() {
    for ((i = 0; i < 100; i++)); do
        screen_of kopel | grep -qF -- "$1" || return 0
        sleep 0.1
    done
    give_up "\"$1\" stays on the screen"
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
    all=$(cells_of kopel)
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
    give_up "item $1 not highlighted (highlighted: $now)"
}

mkdir -p "$work/c"
start kopel "$work/c" --cable="$cable"

menu_shown() {
    wait_for kopel " Hoofdmenu " 10 || give_up "no main menu"
    for item in "${ITEMS[@]}"; do wait_for kopel "$item" 10 || give_up "no \"$item\""; done
}
menu_shown
wait_for kopel " Functie Toetsen " 10 || give_up "no function key legend"
wait_highlight 1

keys kopel Down
wait_highlight 2
keys kopel Down
wait_highlight 3
keys kopel Up
wait_highlight 2

keys kopel F3
wait_for kopel "═ Help ═" 10 || give_up "no help"   # the title on the frame, not the legend's "F3 : Help"
wait_for kopel "Gebruik: KOPEL <van> <naar> <opties>" 10 || give_up "no first help page"
wait_for kopel "Type <Return>" 10 || give_up "no Return hint"
keys kopel Enter
wait_for kopel "Om filenamen van subdirectorienamen te onderscheiden" 10 || give_up "no second help page"
screen_of kopel | grep -qF "Gebruik: KOPEL" && give_up "page 1 still shown after Return"
keys kopel Escape
wait_gone "═ Help ═"
menu_shown
wait_highlight 2

keys kopel 4
status=$(exit_status kopel) || give_up "\"4\" did not end KOPEL"
[ "$status" = 0 ] || give_up "exit status $status after \"4\""
e2e_end
