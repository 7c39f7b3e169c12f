#!/usr/bin/env bash
# Two KOPEL programs side by side on one virtual cable, as two computers
# would be: the left one receives into a scratch directory, the right one
# sends a small sample tree.  Builds nothing.
#   usage: scripts/demo_transfer.sh path/to/kopel
set -euo pipefail

kopel=$(realpath "${1:?usage: demo_transfer.sh path/to/kopel}")
command -v tmux >/dev/null || { echo "demo_transfer.sh: tmux is needed" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/kopel-demo.XXXXXX")
socket="kopel-demo-$$"
session="kopel"
cable="demo-$$"

# The sample tree: a few directories, some text and a larger file so that
# the progress line has something to count.
sample="$work/zenden/SAMPLE"
mkdir -p "$work/ontvangen" "$sample/BRIEVEN/OUD" "$sample/DATA"
printf 'Beste Jan,\r\nDe kabel werkt.\r\n' >"$sample/BRIEVEN/JAN.TXT"
printf 'Oud nieuws.\r\n' >"$sample/BRIEVEN/OUD/1989.TXT"
printf 'KOPEL demo\r\n' >"$sample/LEESMIJ.TXT"
head -c 300000 /dev/urandom >"$sample/DATA/METING.DAT"
: >"$sample/DATA/LEEG.DAT"

cleanup() {
    tmux -L "$socket" kill-server 2>/dev/null || true
    rm -rf "$work"
    rm -f "/dev/shm/kopel-cable-$cable"
}

receiver="cd '$work/ontvangen' && '$kopel' --cable=$cable /O"
# The sender starts a moment later, so the receiver is there to answer.
sender="cd '$work/zenden' && sleep 1 && '$kopel' --cable=$cable /Z /S 'SAMPLE\\'"

tmux -L "$socket" new-session -d -s "$session" -x 161 -y 26 "$receiver"
tmux -L "$socket" split-window -h -t "$session" "$sender"
tmux -L "$socket" select-pane -t "$session:0.1"

if [ -t 0 ] && [ -t 1 ]; then
    echo "Left: receiving into $work/ontvangen.  Right: sending $sample."
    echo "F7 ends each KOPEL; the demo ends when both have ended."
    sleep 1
    tmux -L "$socket" attach -t "$session" || true
    cleanup
else
    echo "The demo runs in tmux: tmux -L $socket attach -t $session"
    echo "Scratch directory: $work (remove it afterwards)"
fi
