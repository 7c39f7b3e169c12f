#!/usr/bin/env bash
# Ctrl-F1 from the main menu and from receive mode: a shell that shows where
# KOPEL is and how to come back, the same screen after "exit", and a link
# that still works afterwards.
# Usage: test_shell_escape.sh path/to/kopel
set -u

. "$(dirname "$0")/tmux_session.sh"
e2e_begin shell "$@"

# The screen cell for cell: each byte with the colours and attributes it is
# shown in.  The foreground colour of a blank cell cannot be seen (unless
# reversed) and the terminal may draw blanks in either, so it is left out.
cells() {
    cells_of kopel | LC_ALL=C awk '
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
# see TEXT: the screen shows TEXT within 10 s, else the test ends.
see() { wait_for kopel "$1" 10 || give_up "not shown: $1"; }

# wait_for_cells EXPECTED: until the screen is EXPECTED cell for cell.
wait_for_cells() {
    for ((i = 0; i < 100; i++)); do
        [ "$(cells)" == "$1" ] && return 0
        sleep 0.1
    done
    diff <(echo "$1") <(cells) >&2
    give_up "the screen did not come back as it was"
}

mkdir -p "$work/a" "$work/b/SRC" "$work/home"
A=$(realpath "$work/a")
printf 'Over de kabel na de shell.\r\n' > "$work/b/SRC/brief.txt"
# The user's shell is bash without any rc of the user's; PROMPT and
# COMSPEC are not set, so the shell escape starts $SHELL.
launch kopel "cd '$A' && exec env -u PROMPT -u COMSPEC HOME='$work/home' SHELL=/bin/bash '$kopel' --cable=$cable"

see "Hoofdmenu"
sleep 0.5
MENU=$(cells)

PROMPT_LINE="Type EXIT <Return> om weer in KOPEL te komen"
for round in 1 2; do
    keys kopel C-F1
    see "Ga naar DOS (j/n)? "
    keys kopel j
    see "$PROMPT_LINE"
    see "C>"
    # KOPEL's current directory, also after the first round's "cd /"; the
    # round number keeps an earlier round's output from answering.
    keys kopel "echo \"pwd$round=\$(pwd)\"" Enter
    see "pwd$round=$A"
    keys kopel "echo \"[$round \$PROMPT]\"" Enter
    see "[$round $PROMPT_LINE\$_\$n\$g]"
    keys kopel 'cd /' Enter
    keys kopel 'exit' Enter
    wait_for_cells "$MENU"
done

# "n" leaves the menu as it is.
keys kopel C-F1
see "Ga naar DOS (j/n)? "
keys kopel n
wait_for_cells "$MENU"

# Receive mode, interrupted by a shell; the ports and the tick are KOPEL's
# again afterwards, so a file still arrives.
keys kopel 2
see "Druk <Esc> om programma af te breken"
keys kopel C-F1
see "Ga naar DOS (j/n)? "
keys kopel j
see "$PROMPT_LINE"
keys kopel 'exit' Enter
sleep 1
start sender "$work/b" --cable="$cable" /Z 'SRC\'
for ((i = 0; i < 300; i++)); do
    GOT=$(find "$A" -maxdepth 1 -iname brief.txt | head -n 1)
    [ -n "$GOT" ] && cmp -s "$work/b/SRC/brief.txt" "$GOT" && break
    sleep 0.1
done
[ -n "$GOT" ] && cmp -s "$work/b/SRC/brief.txt" "$GOT" || give_up "the file did not arrive after the shell"

# Leave receive mode (Esc, and "j" at its question) and KOPEL.
keys kopel Escape
see "Terug naar hoofdmenu (j/n)? "
keys kopel j
wait_for_cells "$MENU"
keys kopel F7
status=$(exit_status kopel) || give_up "F7 did not end KOPEL"
[ "$status" = 0 ] || give_up "exit status $status after F7"
e2e_end
