#!/usr/bin/env bash
# KOPEL in a real terminal (tmux, 80 x 25): the main screen with the right
# glyphs at the right cells, a resize, Ctrl-C as a key, and the terminal
# given back after F7, after SIGTERM, after SIGHUP and after a crash.
set -u
export LC_ALL=C.UTF-8   # character-wise substrings of the captured rows

. "$(dirname "$0")/tmux_session.sh"
e2e_begin terminal "$@"
# One tmux server a phase: a server that is ending does not take a new session.
phases=(f7 term hup crash)
servers=$sock
e2e_cleanup_more() {
    for phase in "${phases[@]}"; do tmux -L "$servers-$phase" kill-server 2>/dev/null; done
}
sock=$servers-f7

# see TEXT: the screen shows TEXT within 10 s, else the test ends.
see() { wait_for sh "$1" 10 || give_up "not shown: $1"; }

# The text at column, row of the screen.
cell() {
    local line
    line=$(screen_of sh | sed -n "$(($2 + 1))p")
    printf '%s' "${line:$1:${#3}}"
}
expect_at() {
    local got
    got=$(cell "$1" "$2" "$3")
    [ "$got" = "$3" ] || give_up "at column $1, row $2: expected \"$3\", got \"$got\""
}

# A shell in tmux whose terminal modes are compared before and after KOPEL.
start_shell() {
    echo "PS1='prompt\$ '" > "$work/rc"
    launch sh "cd '$work' && exec env LANG=C.UTF-8 LC_ALL= bash --noprofile --rcfile '$work/rc'"
    t set-option -g window-size manual
    see 'prompt$'
    # The empty quotes keep the typed line from showing the word that the
    # shell prints when the modes are kept.
    keys sh "stty -g > before; echo SHELL-SCREEN; bash -c 'echo \$\$ > pid; exec \"$kopel\" --cable=$cable'; echo EXIT=\$?; stty -g > after; cmp -s before after && echo MODES-KEP''T" Enter
}

main_screen_shown() {
    see 'Functie Toetsen'
    # Banner: frame from (4, 1) to (75, 7), its title centred on the top edge.
    expect_at 4 1 '╒'
    expect_at 34 1 ' Versie 4.10 '
    expect_at 75 1 '╕'
    expect_at 4 2 '│'
    expect_at 5 2 '  KOPEL .. Programma om files en directories te verzenden'
    expect_at 4 7 '╘══'
    expect_at 75 7 '╛'
    # Function-key legend: frame from (1, 18) to (32, 23).
    expect_at 1 18 '╒═══════ Functie Toetsen ══════╕'
    expect_at 1 19 '│  F1      : Opheffen (= Esc)  │'
    expect_at 1 20 '│  Ctrl F1 : Ga naar DOS       │'
    expect_at 1 21 '│  F3      : Help              │'
    expect_at 1 22 '│  F7      : Verlaat KOPEL     │'
    expect_at 1 23 '╘══════════════════════════════╛'
    # The background pattern where no window lies.
    expect_at 0 0 '░░░░░'
    expect_at 0 24 '░'
    expect_at 79 24 '░'
    expect_at 76 4 '░░░░'
    expect_at 33 20 '░'
}

# terminal_given_back [EXIT-CODE]
terminal_given_back() {
    wait_for_line sh 'EXIT=[0-9]+' 10 || give_up "the program did not end"
    screen_of sh | grep -qx "EXIT=${1:-0}" || give_up "exit code not ${1:-0}"
    wait_for_line sh 'MODES-KEPT' 10 || give_up "the terminal modes changed"
    screen_of sh | grep -qx 'SHELL-SCREEN' || give_up "the shell's screen did not come back"
    [ "$(t display -p -t "=sh:" '#{alternate_on}')" = 0 ] || give_up "still on the alternate screen"
    [ "$(t display -p -t "=sh:" '#{cursor_flag}')" = 1 ] || give_up "cursor left hidden"
}

# ---- F7 ---------------------------------------------------------------------
start_shell
main_screen_shown
# Ctrl-C is a key, not the end.
keys sh C-c
sleep 0.3
expect_at 34 1 ' Versie 4.10 '
# Too narrow: a notice; wide enough again: everything drawn again.
t resize-window -t "=sh:" -x 60 -y 25
see 'te klein'
t resize-window -t "=sh:" -x 80 -y 25
see 'Functie Toetsen'
main_screen_shown
keys sh F7
terminal_given_back
t kill-server

# ---- SIGTERM, SIGHUP and a crash ------------------------------------------------
for phase in term:TERM:0 hup:HUP:0 crash:SEGV:139; do
    IFS=: read -r name signal code <<<"$phase"
    sock=$servers-$name
    start_shell
    main_screen_shown
    kill -"$signal" "$(cat "$work/pid")"
    terminal_given_back "$code"
    t kill-server
done

e2e_end
