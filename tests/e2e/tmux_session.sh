# Shared by the end-to-end scripts.  Each one sources this file, calls
# e2e_begin NAME "$@" first and e2e_end last:
# e2e_begin NAME ARGS...: what scratch_begin NAME ARGS sets up (scratch.sh:
# $kopel, $cable_dir, $cable, $work, pids=() and the clean-up on every way
# out), with $sock (the tmux socket) and failures=0; the clean-up ends the
# tmux server too, and a script with more to clean defines e2e_cleanup_more.
# e2e_end: exit status 1 and the count if a case failed, else 0 and a line
# that says so.  e2e_skip MESSAGE: the test is skipped (exit status 77,
# which ctest shows as skipped), saying why.
# t: tmux on this test's socket; screen_of SESSION: its screen as text;
# cells_of SESSION: its screen with the colour sequences; keys SESSION
# KEYS...: type into it; fail MESSAGE: count a failure; give_up MESSAGE:
# count it and end the script (for steps that the rest builds on);
# launch SESSION COMMAND: run the shell COMMAND at 80 x 25; start SESSION
# DIR ARGS...: run kopel with ARGS in DIR at 80 x 25; wait_for SESSION TEXT
# [SECONDS]: until the screen shows TEXT (default 30 s), else show the
# screen and return 1; wait_for_line SESSION REGEX [SECONDS]: the same for
# a whole row matching REGEX (for a text that the typed command line also
# holds); wait_for_bytes SESSION: until its progress line
# shows some bytes of a file (30 s), else show the screen and return 1;
# wait_screen, below, is what the three share;
# pid_of SESSION: the process it runs; exit_status SESSION [SECONDS]: once
# the program in SESSION has ended (default 10 s), its exit status, else
# return 1 (zombie_status, below, is its second source).
# A session is named exactly ("=NAME:"): a bare name would also match a
# window of that name in another session, and windows are named after the
# program that they run.
. "$(dirname "${BASH_SOURCE[0]}")/scratch.sh"
e2e_begin() {
    e2e_name=$1
    [ -x "${2:-}" ] || { echo "usage: $(basename "$0") path/to/kopel" >&2; exit 2; }
    scratch_begin "$1" "$2"
    sock="kopel-$e2e_name-$$"
    failures=0
}
scratch_cleanup_more() {
    if declare -F e2e_cleanup_more >/dev/null; then e2e_cleanup_more; fi
    tmux -L "$sock" kill-server 2>/dev/null
}
e2e_end() {
    if [ "$failures" -ne 0 ]; then
        echo "$e2e_name: $failures failure(s)" >&2
        exit 1
    fi
    echo "$e2e_name: all cases passed"
    exit 0
}
e2e_skip() {
    echo "SKIPPED: $*"
    exit 77
}
t() { tmux -L "$sock" "$@"; }
screen_of() { t capture-pane -p -t "=$1:" 2>/dev/null; }
cells_of() { t capture-pane -p -e -t "=$1:" 2>/dev/null; }
keys() {
    local session=$1
    shift
    t send-keys -t "=$session:" "$@"
}
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
give_up() {
    fail "$@"
    exit 1
}
launch() {
    local session=$1 cmd=$2
    if t has-session 2>/dev/null; then
        t new-session -d -s "$session" -x 80 -y 25 "$cmd"
    else
        t -f /dev/null new-session -d -s "$session" -x 80 -y 25 "$cmd"
        t set-option -g status off
        t set-option -g remain-on-exit on
    fi
}
start() {
    local session=$1 dir=$2
    shift 2
    local cmd="cd '$dir' && exec '$kopel'"
    for a in "$@"; do cmd+=" '$a'"; done
    launch "$session" "$cmd"
}
# wait_screen SESSION SECONDS WHAT GREP-OPTIONS PATTERN: until grep with
# the options finds PATTERN on the screen, else show the screen and return 1.
wait_screen() {
    local session=$1 limit=$2 what=$3 options=$4 pattern=$5
    local end=$(($(date +%s) + limit))
    while [ "$(date +%s)" -le "$end" ]; do
        screen_of "$session" | grep -q "$options" -- "$pattern" && return 0
        sleep 0.05
    done
    echo "--- $session, waiting for: $what" >&2
    screen_of "$session" >&2
    return 1
}
wait_for() { wait_screen "$1" "${3:-30}" "$2" -F "$2"; }
wait_for_line() { wait_screen "$1" "${3:-30}" "a row $2" -xE "$2"; }
wait_for_bytes() { wait_screen "$1" 30 "some bytes of a file" -E '#Bytes = [1-9][0-9]{5}'; }
pid_of() { t display-message -p -t "=$1:" '#{pane_pid}'; }
# zombie_status PID: the exit status of PID while it is a zombie, as
# exit_status prints it; else return 1.  tmux 3.3 can mark a pane dead on
# the end of its output and then leave its process unreaped, without a
# status, for many seconds; the kernel keeps the status of a zombie in
# /proc/PID/stat (field 52, as waitpid gives it).
zombie_status() {
    local stat rest
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    rest=${stat##*) }
    set -- $rest
    [ "$1" = Z ] && [ -n "${50:-}" ] || return 1
    if (( (${50} & 0x7f) != 0 )); then echo "signal $((${50} & 0x7f))"; else echo "$(((${50} >> 8) & 0xff))"; fi
}
exit_status() {
    local session=$1 limit=${2:-10} dead status signal
    local end=$(($(date +%s) + limit))
    # The status comes a moment after the pane is marked dead; a program
    # ended by a signal shows "signal N".
    while :; do
        IFS=: read -r dead status signal < <(t display-message -p -t "=$session:" \
            '#{pane_dead}:#{pane_dead_status}:#{pane_dead_signal}' 2>/dev/null)
        if [ "$dead" = 1 ]; then
            if [ -n "$signal" ]; then echo "signal $signal"; return 0; fi
            if [ -n "$status" ]; then echo "$status"; return 0; fi
            zombie_status "$(pid_of "$session")" && return 0
        fi
        [ "$(date +%s)" -le "$end" ] || return 1
        sleep 0.1
    done
}
