#!/usr/bin/env bash
# Two KOPEL programs on one virtual cable, as two computers would be: one
# receives into a scratch directory, the other sends a sample tree with a
# larger file, so that the transfer can be watched.  In a terminal of 161
# columns or more the two stand side by side; in an ordinary one (80 x 24)
# each has a tmux window of its own, and the status line says how to switch.
# Afterwards the received tree stays, and the demo says whether it equals
# the one sent.  Builds nothing.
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
cleanup() {
    [ -n "$watcher" ] && kill "$watcher" 2>/dev/null
    t kill-server 2>/dev/null || true
    rm -f "$cable_dir/kopel-cable-$cable"
    rm -rf "$work/zenden"
}
trap cleanup EXIT
# A closed terminal or Ctrl-C ends the demo through the same cleanup.
trap "exit 1" HUP INT TERM

same_trees() { diff -r "$sample" "$received" >/dev/null 2>&1; }

receiver="cd '$received' && '$kopel' --cable=$cable /O"
# The sender starts a moment later, so that the receiver is there to answer.
sender="cd '$work/zenden' && sleep 1 && '$kopel' --cable=$cable /Z /S 'SAMPLE\\'"

columns=80 rows=24
if [ -t 0 ] && [ -t 1 ]; then
    read -r rows columns < <(stty size) || true
fi
t -f /dev/null new-session -d -s "$session" -x "$columns" -y "$rows" -n ontvanger "$receiver"
t set-option -t "$session" status on
t set-option -t "$session" mouse on
t set-option -t "$session" status-left " KOPEL demo "
t set-option -t "$session" status-left-length 14
t set-option -t "$session" status-right-length 60
if [ "$columns" -ge 161 ]; then
    t split-window -h -t "$session:ontvanger" "$sender"
    t select-pane -t "$session:ontvanger.1"
    t set-option -t "$session" status-right "left receives, right sends | F7 ends KOPEL "
    layout="Left: the receiving computer.  Right: the sending computer."
else
    t new-window -d -t "$session" -n zender "$sender"
    t select-window -t "$session:zender"
    t set-option -t "$session" status-right "Ctrl-b n: other computer | F7 ends KOPEL "
    layout="Two tmux windows, one per computer: \"zender\" sends, \"ontvanger\" receives.
Switch between them with Ctrl-b n (or click a name in the status line)."
fi

# Once the sender is back at its main menu the transfer is over: the status
# line says whether the trees are equal.
(
    while sleep 0.5; do
        t capture-pane -p -t "$session:ontvanger.0" 2>/dev/null | grep -q "Ontvang file" || continue
        break
    done
    for _ in $(seq 1200); do

        target="$session:zender.0"
        [ "$columns" -ge 161 ] && target="$session:ontvanger.1"
        if t capture-pane -p -t "$target" 2>/dev/null | grep -q "Hoofdmenu"; then
            if same_trees; then verdict="done, trees equal"; else verdict="done, trees DIFFER"; fi
            t set-option -t "$session" status-right "$verdict | F7 ends KOPEL "
            break
        fi

        sleep 0.5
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
    read -r _
    t attach -t "$session" || true
    report
else
    # Without a terminal the demo runs unseen: wait for the transfer, then
    # say how it went.
    echo "No terminal here: the two KOPEL programs run unseen in tmux (-L $socket)."
    for _ in $(seq 240); do
        sleep 0.5
        same_trees && break
    done
    report
fi
