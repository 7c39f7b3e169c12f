#!/usr/bin/env bash
# KOPEL in a real terminal (tmux, 80 x 25): the main screen with the right
# glyphs at the right cells, a resize, Ctrl-C as a key, and the terminal
# given back after F7, after SIGTERM, after SIGHUP and after a crash.
set -u
export LC_ALL=C.UTF-8   # character-wise substrings of the captured rows

KOPEL=$(realpath "$1")
# One tmux server a phase: a server that is ending does not take a new session.
SOCK=kopel_terminal_$$_f7
WORK=$(mktemp -d)
T() { tmux -L "$SOCK" "$@"; }
cleanup() {
    tmux -L "kopel_terminal_$$_f7" kill-server 2>/dev/null
    tmux -L "kopel_terminal_$$_term" kill-server 2>/dev/null
    tmux -L "kopel_terminal_$$_hup" kill-server 2>/dev/null
    tmux -L "kopel_terminal_$$_crash" kill-server 2>/dev/null
    rm -rf "$WORK"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*"
    echo "--- screen:"
    T capture-pane -p 2>/dev/null
    exit 1
}

# Waits (up to 10 s) until the screen holds the text.
wait_for() {
    for _ in $(seq 100); do
        T capture-pane -p | grep -qF -- "$1" && return 0
        sleep 0.1
    done
    fail "\"$1\" did not appear"
}

# The text at column, row of the screen.
cell() {
    local line
    line=$(T capture-pane -p | sed -n "$(($2 + 1))p")
    printf '%s' "${line:$1:${#3}}"
}
expect_at() {
    local got
    got=$(cell "$1" "$2" "$3")
    [ "$got" = "$3" ] || fail "at column $1, row $2: expected \"$3\", got \"$got\""
}

# A shell in tmux whose terminal modes are compared before and after KOPEL.
start_shell() {
    echo "PS1='prompt\$ '" > "$WORK/rc"
    T -f /dev/null new-session -d -x 80 -y 25 -c "$WORK" \
        -e LANG=C.UTF-8 -e LC_ALL= "bash --noprofile --rcfile '$WORK/rc'"
    T set-option -g window-size manual
    wait_for 'prompt$'
    T send-keys "stty -g > before; echo SHELL-SCREEN; bash -c 'echo \$\$ > pid; exec \"$KOPEL\" --cable=e2e_terminal_$$'; echo EXIT=\$?; stty -g > after; cmp -s before after && echo MODES-KEPT" Enter
}

main_screen_shown() {
    wait_for 'Functie Toetsen'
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
    wait_for 'EXIT='
    T capture-pane -p | grep -qx "EXIT=${1:-0}" || fail "exit code not ${1:-0}"
    wait_for 'MODES-KEPT'
    T capture-pane -p | grep -qx 'SHELL-SCREEN' || fail "the shell's screen did not come back"
    [ "$(T display -p '#{alternate_on}')" = 0 ] || fail "still on the alternate screen"
    [ "$(T display -p '#{cursor_flag}')" = 1 ] || fail "cursor left hidden"
}

# ---- F7 ---------------------------------------------------------------------
start_shell
main_screen_shown
# Ctrl-C is a key, not the end.
T send-keys C-c
sleep 0.3
expect_at 34 1 ' Versie 4.10 '
# Too narrow: a notice; wide enough again: everything drawn again.
T resize-window -x 60 -y 25
wait_for 'te klein'
T resize-window -x 80 -y 25
wait_for 'Functie Toetsen'
main_screen_shown
T send-keys F7
terminal_given_back
T kill-server

# ---- SIGTERM ----------------------------------------------------------------
SOCK=kopel_terminal_$$_term
start_shell
main_screen_shown
kill -TERM "$(cat "$WORK/pid")"
terminal_given_back
T kill-server

# ---- SIGHUP -----------------------------------------------------------------
SOCK=kopel_terminal_$$_hup
start_shell
main_screen_shown
kill -HUP "$(cat "$WORK/pid")"
terminal_given_back
T kill-server

# ---- A crash ----------------------------------------------------------------
SOCK=kopel_terminal_$$_crash
start_shell
main_screen_shown
kill -SEGV "$(cat "$WORK/pid")"
terminal_given_back 139

echo "terminal: ok"
