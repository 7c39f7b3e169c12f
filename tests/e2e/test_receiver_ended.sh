#!/usr/bin/env bash
# A receiver ended in the middle of a large file.  SIGTERM, and SIGHUP of a
# closed terminal: no file of that name and no temporary file are left.
# kill -9: no file of that name either, a file of that name from before is
# intact, and the next receiver in that directory clears the temporary file
# away and receives the file whole.
#   usage: test_receiver_ended.sh path/to/kopel
set -uo pipefail

. "$(dirname "$0")/tmux_session.sh"
e2e_begin ended "$@"
# Waits until a process has ended (a zombie that tmux has not reaped yet
# has ended too).
wait_gone() {
    local end=$(($(date +%s) + 30))
    while kill -0 "$1" 2>/dev/null && [ "$(ps -o stat= -p "$1" 2>/dev/null | cut -c1)" != Z ]; do
        [ "$(date +%s)" -le "$end" ] || { ps -o pid,stat,args -p "$1" >&2; return 1; }
        sleep 0.05
    done
}
temp_files() { find "$1" -maxdepth 1 -name '.kopel-*.part' | wc -l; }
# The files being received into a directory: under a temporary name
# (beside a file they replace), or, new files, without a name, held open
# there by a receiver.
partial_files() { { find "$1" -maxdepth 1 -name '.kopel-*.part'; find /proc/[0-9]*/fd -lname "$1/#*"; } 2>/dev/null | wc -l; }

mkdir -p "$work/send"
head -c 40000000 /dev/urandom >"$work/send/GROOT.BIN"

# Starts receiver and sender on cable N and waits until the file is on its way.
transfer() {
    local n=$1 dir=$2
    start "recv$n" "$dir" --cable="$cable-$n" /O
    wait_for "recv$n" "Druk <Esc> om programma af te breken" || return 1
    start "send$n" "$work/send" --cable="$cable-$n" /Z GROOT.BIN
    wait_for_bytes "recv$n"
}

# 1 and 2: ended by a signal, or by its terminal closing.
for how in TERM HUP; do
    dir="$work/recv-$how"
    mkdir -p "$dir"
    n=$how
    if transfer "$n" "$dir"; then
        [ "$(partial_files "$dir")" -eq 1 ] || fail "$how: no file being received"
        [ -e "$dir/GROOT.BIN" ] && fail "$how: the file has its name before it is whole"
        pid=$(pid_of "recv$n")
        if [ "$how" = TERM ]; then kill -TERM "$pid"; else t kill-session -t "recv$n"; fi
        wait_gone "$pid" || fail "$how: the receiver did not end"
        [ -e "$dir/GROOT.BIN" ] && fail "$how: a partial file under its name"
        [ "$(partial_files "$dir")" -eq 0 ] || fail "$how: a file being received was left"
    else
        fail "$how: the transfer did not start"
    fi
    t kill-session -t "send$n" 2>/dev/null
done

# 3: killed, with a file of that name already there.
dir="$work/recv-KILL"
mkdir -p "$dir"
echo "the old one" >"$dir/GROOT.BIN"
if transfer 3 "$dir"; then
    pid=$(pid_of recv3)
    kill -KILL "$pid"
    wait_gone "$pid" || fail "kill: the receiver did not end"
    [ "$(cat "$dir/GROOT.BIN")" = "the old one" ] || fail "kill: the file from before was touched"
    [ "$(temp_files "$dir")" -eq 1 ] || fail "kill: expected the temporary file of the killed receiver"
    t kill-session -t send3
    start recv4 "$dir" --cable="$cable-4" /O
    wait_for recv4 "Druk <Esc> om programma af te breken" || fail "the next receiver did not start"
    start send4 "$work/send" --cable="$cable-4" /Z GROOT.BIN
    if wait_for_bytes recv4; then
        [ "$(temp_files "$dir")" -eq 1 ] || fail "kill: the old temporary file was not cleared away"
        if wait_for send4 "Hoofdmenu" 240; then
            cmp -s "$work/send/GROOT.BIN" "$dir/GROOT.BIN" || fail "kill: the file received next differs"
            [ "$(temp_files "$dir")" -eq 0 ] || fail "kill: a temporary file is left after the next receiver"
        else
            fail "kill: the next receiver did not receive the file"
        fi
    else
        fail "kill: the next transfer did not start"
    fi
else
    fail "kill: the transfer did not start"
fi

e2e_end
