#!/usr/bin/env bash
# What waiting costs: the processor time that one KOPEL uses, from its own
# counters (utime + stime of /proc/PID/stat), over a stretch of seconds in
# which nothing happens, as a share of one core.  Every waiting state, each
# with nobody on the other end of the cable and with a KOPEL there that
# sits in its main menu (it never answers):
#   menu        the main menu waiting for a key (in a terminal, tmux)
#   searching   receive mode searching for a sender (also headless)
#   connected   receive mode after a transfer, connected and waiting for the
#               next request, the sender back at its main menu
#   slave       the cable test's slave copying its inputs to its outputs
# Then how fast a waiting program reacts (wall time, median of 5):
#   - a searching receiver to a sender that starts (the connection and one
#     small file);
#   - a connected receiver to a new sender on its cable (the old one ended);
#   - a connected receiver and a slave to Esc (until the screen shows the
#     next question, polled every 10 ms).
#   usage: bench/idle_cpu.sh path/to/kopel [seconds]   (default 30)
set -euo pipefail

. "$(dirname "$0")/../tests/e2e/tmux_session.sh"
e2e_begin idle "${1:?usage: idle_cpu.sh path/to/kopel [seconds]}"
secs=${2:-30}
# The start of the name of every cable (the states name theirs after it).
prefix=$cable
e2e_cleanup_more() {
    [ -f "$work/pids" ] && for p in $(cat "$work/pids"); do kill "$p" 2>/dev/null || true; done
}

# cpu_ns PID: the processor time of the process so far, in nanoseconds
# (/proc/PID/schedstat; the clock ticks of /proc/PID/stat are too coarse
# for a fraction of a per cent).
cpu_ns() { awk '{ print $1 }' "/proc/$1/schedstat"; }

# measure PID [PID2]: percent of one core over $secs seconds, after 2 s to
# settle, of PID (and of PID2 over the same stretch, after a slash).
measure() {
    local c0 c1 d0 d1 t0 t1
    sleep 2
    c0=$(cpu_ns "$1"); d0=$(cpu_ns "${2:-$1}"); t0=$(date +%s.%N)
    sleep "$secs"
    c1=$(cpu_ns "$1"); d1=$(cpu_ns "${2:-$1}"); t1=$(date +%s.%N)
    awk -v c="$((c1 - c0))" -v d="$((d1 - d0))" -v two="${2:-}" -v a="$t0" -v b="$t1" 'BEGIN {
        printf "%5.2f %%", 100 * c / 1e9 / (b - a)
        if (two != "") printf "   (the other: %.2f %%)", 100 * d / 1e9 / (b - a) }'
}

# in_tmux NAME DIR ARGS...: KOPEL in an 80 x 25 tmux session; prints its pid.
in_tmux() {
    start "$@"
    sleep 0.3
    t display-message -p -t "$1" '#{pane_pid}'
}

# menu_peer CABLE: a KOPEL in its main menu on the cable; prints its pid.
menu_peer() {
    local pid
    pid=$(in_tmux "peer-$1" "$work/b" --cable="$1")
    wait_for "peer-$1" "Hoofdmenu" >/dev/null || true
    echo "$pid"
}

# ms_until SESSION TEXT: milliseconds from now until the screen shows TEXT.
ms_until() {
    local t0 end
    t0=$(date +%s%N)
    end=$(($(date +%s) + 20))
    until screen_of "$1" | grep -qF -- "$2"; do
        [ "$(date +%s)" -le "$end" ] || { echo "-"; return; }
        sleep 0.01
    done
    echo $((($(date +%s%N) - t0) / 1000000))
}

# file_in DIR NAME: waits until DIR/NAME is complete (its date stamped).
file_in() {
    local end=$(($(date +%s) + 30))
    until [ -f "$1/$2" ] && [ "$(stat -c %Y "$1/$2")" -lt 1000000000 ]; do
        [ "$(date +%s)" -le "$end" ] || return 1
        sleep 0.005
    done
}
elapsed() { awk -v a="$1" -v b="$(date +%s.%N)" 'BEGIN { printf "%.3f", b - a }'; }
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

mkdir -p "$work/a" "$work/b" "$work/c"
echo hello >"$work/c/HELLO.TXT"
touch -d '2001-02-03 04:05:06' "$work/c/HELLO.TXT"
echo "machine: $(nproc) processors, load average $(cut -d' ' -f1-3 /proc/loadavg); $secs s each"
n=0

# state LABEL: one waiting state, with nobody and with a KOPEL at its menu
# on the other end; the program under test is started by `under_test
# CABLE` (prints its pid), and `ready PID CABLE` waits until it waits.
state() {
    local label=$1 cable pid peer
    for who in nobody kopel; do
        n=$((n + 1))
        cable="$prefix-$n"
        peer=""
        [ "$who" = kopel ] && peer=$(menu_peer "$cable")
        pid=$(under_test "$cable")
        printf '%-34s %-7s %s\n' "$label" "$who" "$(measure "$pid" ${peer:+"$peer"})"
        t kill-server 2>/dev/null || true
        [ -f "$work/pids" ] && for p in $(cat "$work/pids"); do kill "$p" 2>/dev/null || true; done
        rm -f "$work/pids"
        wait 2>/dev/null || true
        rm -f "$cable_dir/kopel-cable-$cable" "$cable_dir/kopel-cable-$cable.frames"
    done
}

echo "state                              other   CPU of one core"
under_test() { in_tmux "menu-$1" "$work/a" --cable="$1"; }
state "main menu"

under_test() { in_tmux "recv-$1" "$work/a" --cable="$1" /O; }
state "receive mode, searching"

# (Started inside $(...): the output goes elsewhere so that the command
# substitution ends, and the pid is kept in a file for the cleanup.)
under_test() {
    (cd "$work/a" && exec "$kopel" --headless --cable="$1" /O) >/dev/null 2>&1 &
    echo $! >>"$work/pids"
    echo $!
}
state "receive mode headless, searching"

# Connected: one small file from a sender that goes back to its menu; the
# menu sender is then the other end.  "nobody": the sender has ended.
connected() {
    local cable=$1 who=$2 pid
    rm -f "$work/a/HELLO.TXT"
    pid=$(in_tmux "recv-$cable" "$work/a" --cable="$cable" /O)
    start "send-$cable" "$work/c" --cable="$cable" /Z HELLO.TXT
    file_in "$work/a" HELLO.TXT || echo "idle_cpu.sh: no transfer on $cable" >&2
    wait_for "send-$cable" "Hoofdmenu" >/dev/null || true
    [ "$who" = nobody ] && t send-keys -t "send-$cable" F7
    echo "$pid"
}
for who in kopel nobody; do
    n=$((n + 1))
    cable="$prefix-$n"
    pid=$(connected "$cable" "$who")
    peer=""
    [ "$who" = kopel ] && peer=$(t display-message -p -t "send-$cable" '#{pane_pid}')
    sleep 1
    printf '%-34s %-7s %s\n' "receive mode, connected, waiting" "$who" "$(measure "$pid" ${peer:+"$peer"})"
    t kill-server 2>/dev/null || true
    rm -f "$cable_dir/kopel-cable-$cable" "$cable_dir/kopel-cable-$cable.frames"
done

under_test() {
    local pid
    pid=$(in_tmux "slave-$1" "$work/a" --cable="$1" /T)
    wait_for "slave-$1" "(M, S, A)?" >/dev/null || true
    t send-keys -t "slave-$1" s
    echo "$pid"
}
state "cable test, slave"

# send_hello: a sender of HELLO.TXT on $cable, started now ($t0, $sender).
send_hello() {
    t0=$(date +%s.%N)
    (cd "$work/c" && exec "$kopel" --headless --cable="$cable" /Z HELLO.TXT) &
    sender=$!
    pids+=($sender)
}
echo "reaction times (median of 5; ms unless marked s):"
search=() reconnect=() esc_recv=() esc_slave=()
for i in 1 2 3 4 5; do
    n=$((n + 1))
    cable="$prefix-$n"
    rm -f "$work/a/HELLO.TXT"
    # A searching receiver (searching for 3 s), then a sender starts.
    (cd "$work/a" && exec "$kopel" --headless --cable="$cable" /O) &
    receiver=$!
    pids+=($receiver)
    sleep 3
    send_hello
    file_in "$work/a" HELLO.TXT && search+=("$(elapsed "$t0")")
    # The receiver stays connected and waits; after 3 s a new sender
    # takes the other end in place of the first.
    sleep 0.5
    kill "$sender" 2>/dev/null || true
    wait "$sender" 2>/dev/null || true
    rm -f "$work/a/HELLO.TXT"
    sleep 3
    send_hello
    file_in "$work/a" HELLO.TXT && reconnect+=("$(elapsed "$t0")")
    kill "$sender" "$receiver" 2>/dev/null || true
    wait "$sender" "$receiver" 2>/dev/null || true
    pids=()
    rm -f "$cable_dir/kopel-cable-$cable" "$cable_dir/kopel-cable-$cable.frames"

    # Esc at a connected receiver whose sender is back at its menu.
    n=$((n + 1))
    cable="$prefix-$n"
    connected "$cable" kopel >/dev/null
    sleep 3
    t send-keys -t "recv-$cable" Escape
    esc_recv+=("$(ms_until "recv-$cable" "Terug naar hoofdmenu")")
    t kill-server 2>/dev/null || true
    rm -f "$cable_dir/kopel-cable-$cable" "$cable_dir/kopel-cable-$cable.frames"

    # Esc at a slave that has copied for 3 s with nobody on the cable.
    n=$((n + 1))
    cable="$prefix-$n"
    under_test "$cable" >/dev/null
    sleep 3
    t send-keys -t "slave-$cable" Escape
    esc_slave+=("$(ms_until "slave-$cable" "(M, S, A)?")")
    t kill-server 2>/dev/null || true
    rm -f "$cable_dir/kopel-cable-$cable" "$cable_dir/kopel-cable-$cable.frames"
done
echo "  searching receiver, a sender starts: connected, one file    $(median "${search[@]}") s (${search[*]})"
echo "  connected receiver, a new sender: reconnected, one file      $(median "${reconnect[@]}") s (${reconnect[*]})"
echo "  connected receiver, Esc until its question                  $(median "${esc_recv[@]}") ms (${esc_recv[*]})"
echo "  slave, Esc until the question                                $(median "${esc_slave[@]}") ms (${esc_slave[*]})"
