#!/usr/bin/env bash
# One of the two programs killed in the middle of a file.  The sender gone:
# the receiver goes on searching, and after Esc and "j" the half-received
# file is gone.  The receiver gone: the sender's error dialog after Esc, and
# "O" once a new receiver is on the cable sends the file again in full.
#   usage: test_killed_peer.sh path/to/kopel
set -uo pipefail

. "$(dirname "$0")/tmux_session.sh"
e2e_begin kill "$@"
kill_session() { kill -KILL "$(pid_of "$1")"; }
# The files being received into a directory: under a temporary name
# (beside a file they replace), or, new files, without a name, held open
# there by a receiver.
partial_files() { { find "$1" -maxdepth 1 -name '.kopel-*.part'; find /proc/[0-9]*/fd -lname "$1/#*"; } 2>/dev/null | wc -l; }

mkdir -p "$work/send" "$work/recv1" "$work/recv2"
head -c 6000000 /dev/urandom >"$work/send/GROOT.BIN"

# 1. The sender killed.
start recv1 "$work/recv1" --cable="$cable-1" /O
wait_for recv1 "Druk <Esc> om programma af te breken" || fail "receiver 1 did not start"
start send1 "$work/send" --cable="$cable-1" /Z GROOT.BIN
if wait_for_bytes recv1; then
    kill_session send1
    [ "$(partial_files "$work/recv1")" -gt 0 ] ||
        fail "sender killed: no partial file while receiving"
    [ -e "$work/recv1/GROOT.BIN" ] && fail "sender killed: the partial file has its name"
    wait_for recv1 "Zoek naar verbinding" 20 || fail "sender killed: the receiver does not search again"
    sleep 1
    screen_of recv1 | grep -qF "Zoek naar verbinding" || fail "sender killed: the search stopped"
    t send-keys -t recv1 Escape
    if wait_for recv1 "Terug naar hoofdmenu (j/n)?" 10; then
        t send-keys -t recv1 j
        wait_for recv1 "Hoofdmenu" 10 || fail "sender killed: no main menu after j"
        [ -n "$(ls -A "$work/recv1")" ] && fail "sender killed: the half-received file was kept"
    else
        fail "sender killed: no question after Esc"
    fi
else
    fail "sender killed: the transfer did not start"
fi

# 2. The receiver killed, then started again.
start recv2 "$work/recv2" --cable="$cable-2" /O
wait_for recv2 "Druk <Esc> om programma af te breken" || fail "receiver 2 did not start"
start send2 "$work/send" --cable="$cable-2" /Z GROOT.BIN
if wait_for_bytes send2; then
    kill_session recv2
    wait_for send2 "Zoek naar verbinding" 20 || fail "receiver killed: the sender does not search again"
    t send-keys -t send2 Escape
    if wait_for send2 'Fout tijdens verzenden file "C:\GROOT.BIN"' 10 &&
        wait_for send2 "Afbreken, Opnieuw of Doorgaan (A, O, D)?" 5; then
        start recv2b "$work/recv2" --cable="$cable-2" /O
        wait_for recv2b "Druk <Esc> om programma af te breken" || fail "the second receiver did not start"
        t send-keys -t send2 o
        if wait_for send2 "Hoofdmenu" 240; then
            cmp -s "$work/send/GROOT.BIN" "$work/recv2/GROOT.BIN" || fail "receiver killed: the file sent again differs"
        else
            fail "receiver killed: the file was not sent again"
        fi
    else
        fail "receiver killed: no error dialog after Esc"
    fi
else
    fail "receiver killed: the transfer did not start"
fi

e2e_end
