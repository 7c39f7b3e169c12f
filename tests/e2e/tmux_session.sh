# Shared by the end-to-end scripts that drive KOPEL programs in tmux:
# sourced after $sock (the tmux socket), $kopel and failures=0 are set.
# t: tmux on this test's socket; screen_of SESSION: its screen as text;
# fail MESSAGE: count a failure; start SESSION DIR ARGS...: run kopel with
# ARGS in DIR at 80 x 25; wait_for SESSION TEXT [SECONDS]: until the
# screen shows TEXT (default 30 s), else show the screen and return 1.
t() { tmux -L "$sock" "$@"; }
screen_of() { t capture-pane -p -t "$1" 2>/dev/null; }
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
start() {
    local session=$1 dir=$2
    shift 2
    local cmd="cd '$dir' && exec '$kopel'"
    for a in "$@"; do cmd+=" '$a'"; done
    if t has-session 2>/dev/null; then
        t new-session -d -s "$session" -x 80 -y 25 "$cmd"
    else
        t -f /dev/null new-session -d -s "$session" -x 80 -y 25 "$cmd"
        t set-option -g status off
        t set-option -g remain-on-exit on
    fi
}
wait_for() {
    local session=$1 text=$2 limit=${3:-30}
    local end=$(($(date +%s) + limit))
    while [ "$(date +%s)" -le "$end" ]; do
        screen_of "$session" | grep -qF -- "$text" && return 0
        sleep 0.1
    done
    echo "--- $session, waiting for: $text" >&2
    screen_of "$session" >&2
    return 1
}
