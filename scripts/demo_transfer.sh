#!/usr/bin/env bash
# Two KOPEL programs on one virtual cable, as two computers would be: one
# receives into a scratch directory, the other sends a sample tree with a
# larger file, so that the transfer can be watched.  In a terminal of 161
# columns or more the two stand side by side; in an ordinary one (80 x 24)
# each has a tmux window of its own, and the status line says how to switch.
# The transfer starts when Return is pressed at the demo's prompt, and the
# status line shows the sender's progress.  Afterwards only the received
# tree stays, and the demo says whether it equals the one sent.  Builds
# nothing.
#   usage: scripts/demo_transfer.sh path/to/kopel
set -euo pipefail

kopel=$(realpath "${1:?usage: demo_transfer.sh path/to/kopel}")
# This user's cables lie in a directory of the user's own.
cable_dir=$(dirname "$("$kopel" --cable-path)")
command -v tmux >/dev/null || { echo "demo_transfer.sh: tmux is needed" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/kopel-demo.XXXXXX")
socket="kopel-demo-$$"
session="kopel"
cable="demo-$$"
sample="$work/zenden/SAMPLE"
received="$work/ontvangen"

# The sample tree: a few directories, some text, an empty file and one of
# 24 MB, which takes some seconds on the cable.
mkdir -p "$received" "$sample/BRIEVEN/OUD" "$sample/DATA"
printf 'Beste Jan,\r\nDe kabel werkt.\r\n' >"$sample/BRIEVEN/JAN.TXT"
printf 'Oud nieuws.\r\n' >"$sample/BRIEVEN/OUD/1989.TXT"
printf 'KOPEL demo\r\n' >"$sample/LEESMIJ.TXT"
head -c 300000 /dev/urandom >"$sample/DATA/METING.DAT"
head -c 24000000 /dev/urandom >"$sample/DATA/GROOT.BIN"
: >"$sample/DATA/LEEG.DAT"

t() { tmux -L "$socket" "$@"; }
watcher=""
socket_path=""
# Every step of the clean-up runs, whatever ended the demo and whether or
# not the watcher is still there.
cleanup() {
    if [ -n "$watcher" ]; then kill "$watcher" 2>/dev/null || true; fi
    t kill-server 2>/dev/null || true
    # tmux leaves its socket behind.
    if [ -n "$socket_path" ]; then rm -f "$socket_path"; fi
    rm -f "$cable_dir/kopel-cable-$cable"
    rm -rf "$work/zenden"
}
trap cleanup EXIT
# A closed terminal or Ctrl-C ends the demo through the same cleanup.
trap "exit 1" HUP INT TERM

same_trees() { diff -r "$sample" "$received" >/dev/null 2>&1; }

receiver="cd '$received' && '$kopel' --cable=$cable /O"
# The sender waits for the start: Return at the demo's prompt.
sender="tmux -L '$socket' wait-for kopel-start; cd '$work/zenden' && '$kopel' --cable=$cable /Z /S 'SAMPLE\\'"

columns=80 rows=24
if [ -t 0 ] && [ -t 1 ]; then
    read -r rows columns < <(stty size) || true
fi
t -f /dev/null new-session -d -s "$session" -x "$columns" -y "$rows" -n ontvanger "$receiver"
socket_path=$(t display-message -p '#{socket_path}' 2>/dev/null) || true
t set-option -t "$session" status on
t set-option -t "$session" mouse on
t set-option -t "$session" status-left " KOPEL demo "
t set-option -t "$session" status-left-length 14
t set-option -t "$session" status-right-length "$columns"
if [ "$columns" -ge 161 ]; then
    t split-window -h -t "$session:ontvanger" "$sender"
    t select-pane -t "$session:ontvanger.1"
    sender_pane="$session:ontvanger.1"
    hint="left receives, right sends | F7 ends KOPEL "
    layout="Left: the receiving computer.  Right: the sending computer."
else
    t new-window -d -t "$session" -n zender "$sender"
    t select-window -t "$session:zender"
    sender_pane="$session:zender.0"
    hint="Ctrl-b n: other computer | F7 ends KOPEL "
    layout="Two tmux windows, one per computer: \"zender\" sends, \"ontvanger\" receives.
Switch between them with Ctrl-b n (or click a name in the status line)."
fi
t set-option -t "$session" status-right "$hint"

# The sender's title (file, percentage, rate, time left) in the status
# line, since tmux keeps a program's title to itself; once the sender is
# back at its main menu the transfer is over, and the status line says
# whether the trees are equal.
(
    for _ in $(seq 2400); do
        sleep 0.5
        if t capture-pane -p -t "$sender_pane" 2>/dev/null | grep -q "Hoofdmenu"; then
            if same_trees; then verdict="done, trees equal"; else verdict="done, trees DIFFER"; fi
            t set-option -t "$session" status-right "$verdict | F7 ends KOPEL " 2>/dev/null || true
            break
        fi
        title=$(t display-message -p -t "$sender_pane" '#{pane_title}' 2>/dev/null) || break
        case $title in
        "KOPEL zenden: "*)
            # "GROOT.BIN 45%, 1.2 MB/s, nog 0:12": the name without its
            # directory, neither the sizes nor the totals.
            shown=$(printf '%s' "${title#KOPEL zenden: }" | sed -e 's/ ([^)]*)//' -e 's/ | .*$//' -e 's/^[^ ]*\\//')
            t set-option -t "$session" status-right "zender: $shown " 2>/dev/null || true
            ;;
        esac
    done
) &
watcher=$!

report() {
    echo
    echo "The received tree is kept in $received"
    if same_trees; then
        echo "It equals the tree that was sent."
    else
        echo "It differs from the tree that was sent (a transfer ended early?):"
        diff -rq "$sample" "$received" | head -10 || true
    fi
}

if [ -t 0 ] && [ -t 1 ]; then
    echo "$layout"
    echo "The sender copies a sample tree with a 24 MB file; F7 ends each KOPEL,"
    echo "and the demo ends when both have ended.  Press Return to start."
    read -r _ || true
    t wait-for -S kopel-start
    # Also from inside a tmux of the user's own.
    env -u TMUX tmux -L "$socket" attach -t "$session" || true
    report
else
    # Without a terminal the demo runs unseen: start it, wait for the
    # transfer, then say how it went.
    echo "No terminal here: the two KOPEL programs run unseen in tmux (-L $socket)."
    t wait-for -S kopel-start
    for _ in $(seq 240); do
        sleep 0.5
        same_trees && break
    done
    report
fi
exit 0
