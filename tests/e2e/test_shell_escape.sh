#!/usr/bin/env bash
# Ctrl-F1 from the main menu and from receive mode: a shell that shows where
# KOPEL is and how to come back, the same screen after "exit", and a link
# that still works afterwards.
# Usage: test_shell_escape.sh path/to/kopel
set -u

KOPEL=$(realpath "${1:?usage: $0 path/to/kopel}")
SOCK="kopel-shell-$$"
CABLE="shell-e2e-$$"
T=$(mktemp -d /tmp/kopel-shell-e2e.XXXXXX)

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
# The screen cell for cell: each byte with the colours and attributes it is
# shown in.  The foreground colour of a blank cell cannot be seen (unless
# reversed) and the terminal may draw blanks in either, so it is left out.
cells() {
    tmux -L "$SOCK" capture-pane -p -e -t kopel | LC_ALL=C awk '
    function reset() { fg = "-"; bg = "-"; fl = "" }
    function sgr(list,    n, p, i) {
        n = split(list, p, ";")
        if (n == 0) { reset(); return }
        for (i = 1; i <= n; i++) {
            v = p[i] + 0
            if (p[i] == "" || v == 0) reset()
            else if ((v >= 30 && v <= 37) || (v >= 90 && v <= 97)) fg = v
            else if (v == 39) fg = "-"
            else if ((v >= 40 && v <= 47) || (v >= 100 && v <= 107)) bg = v
            else if (v == 49) bg = "-"
            else if (v == 38 || v == 48) {
                c = (p[i + 1] == 5) ? p[i + 2] : p[i + 2] ":" p[i + 3] ":" p[i + 4]
                if (v == 38) fg = "x" c; else bg = "x" c
                i += (p[i + 1] == 5) ? 2 : 4
            } else fl = fl "," v
        }
    }
    BEGIN { reset() }
    {
        line = $0; out = ""
        while (length(line) > 0) {
            if (match(line, /^\033\[[0-9;]*m/)) {
                sgr(substr(line, 3, RLENGTH - 3)); line = substr(line, RLENGTH + 1); continue
            }
            ch = substr(line, 1, 1); line = substr(line, 2)
            f = (ch == " " && fl !~ /,7/) ? "." : fg
            out = out ch "{" f "/" bg fl "}"
        }
        print out
    }'
}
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

# wait_for_cells EXPECTED: until the screen is EXPECTED cell for cell.
wait_for_cells() {
    for ((i = 0; i < 100; i++)); do
        [ "$(cells)" == "$1" ] && return 0
        sleep 0.1
    done
    diff <(echo "$1") <(cells) >&2
    fail "the screen did not come back as it was"
}

mkdir -p "$T/a" "$T/b/SRC" "$T/home"
A=$(realpath "$T/a")
printf 'Over de kabel na de shell.\r\n' > "$T/b/SRC/brief.txt"
printf 'set -g status off\nset -g default-terminal xterm-256color\n' > "$T/tmux.conf"
# The user's shell is bash without any rc of the user's; PROMPT and
# COMSPEC are not set, so the shell escape starts $SHELL.
tmux -L "$SOCK" -f "$T/tmux.conf" new-session -d -s kopel -x 80 -y 25 \
    "cd '$A' && env -u PROMPT -u COMSPEC HOME='$T/home' SHELL=/bin/bash '$KOPEL' --cable=$CABLE; echo KOPEL-ENDED \$?; sleep 60" ||
    fail "tmux did not start"

wait_for "Hoofdmenu"
sleep 0.5
MENU=$(cells)

PROMPT_LINE="Type EXIT <Return> om weer in KOPEL te komen"
for round in 1 2; do
    keys C-F1
    wait_for "Ga naar DOS (j/n)? "
    keys j
    wait_for "$PROMPT_LINE"
    wait_for "C>"
    # KOPEL's current directory, also after the first round's "cd /"; the
    # round number keeps an earlier round's output from answering.
    keys "echo \"pwd$round=\$(pwd)\"" Enter
    wait_for "pwd$round=$A"
    keys "echo \"[$round \$PROMPT]\"" Enter
    wait_for "[$round $PROMPT_LINE\$_\$n\$g]"
    keys 'cd /' Enter
    keys 'exit' Enter
    wait_for_cells "$MENU"
done

# "n" leaves the menu as it is.
keys C-F1
wait_for "Ga naar DOS (j/n)? "
keys n
wait_for_cells "$MENU"

# Receive mode, interrupted by a shell; the ports and the tick are KOPEL's
# again afterwards, so a file still arrives.
keys 2
wait_for "Druk <Esc> om programma af te breken"
keys C-F1
wait_for "Ga naar DOS (j/n)? "
keys j
wait_for "$PROMPT_LINE"
keys 'exit' Enter
sleep 1
tmux -L "$SOCK" new-session -d -s sender -x 80 -y 25 \
    "cd '$T/b' && '$KOPEL' --cable=$CABLE /Z 'SRC\\'; sleep 60" || fail "the sender did not start"
for ((i = 0; i < 300; i++)); do
    GOT=$(find "$A" -maxdepth 1 -iname brief.txt | head -n 1)
    [ -n "$GOT" ] && cmp -s "$T/b/SRC/brief.txt" "$GOT" && break
    sleep 0.1
done
[ -n "$GOT" ] && cmp -s "$T/b/SRC/brief.txt" "$GOT" || fail "the file did not arrive after the shell"

# Leave receive mode and KOPEL.
keys Escape
sleep 0.5
keys F7
wait_for "KOPEL-ENDED 0"
echo "PASS"
