#!/usr/bin/env bash
# What waiting costs: the processor time that one KOPEL uses, from its own
# counters (utime + stime of /proc/PID/stat), over a stretch of seconds in
# which nothing happens, as a share of one core:
#   menu      the main menu waiting for a key (in a terminal, tmux)
#   receive   receive mode searching for a sender, nobody on the cable
#   receive+  receive mode searching, the other end held by a KOPEL that
#             sits in its main menu (it never answers the search)
#   headless  receive mode searching without a terminal, nobody on the cable
# Then the time a searching receiver needs to connect once a sender starts
# (from the sender's start until the received file is complete; the file is
# tiny, so this is the connection time).
#   usage: bench/idle_cpu.sh path/to/kopel [seconds]
set -euo pipefail

kopel=$(realpath "${1:?usage: idle_cpu.sh path/to/kopel [seconds]}")
[ -x "$kopel" ] || { echo "idle_cpu.sh: $kopel is not a program" >&2; exit 1; }
secs=${2:-10}
sock="kopel-idle-$$"
work=$(mktemp -d "${TMPDIR:-/tmp}/kopel-idle.XXXXXX")
pids=()
cleanup() {
    tmux -L "$sock" kill-server 2>/dev/null || true
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
    rm -f /dev/shm/kopel-cable-idle-$$-*
}
trap cleanup EXIT

. "$(dirname "$0")/../tests/e2e/tmux_session.sh"
hz=$(getconf CLK_TCK)

# cpu_ticks PID: utime + stime of the process, in clock ticks.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

# measure PID: percent of one core over $secs seconds, after 2 s to settle.
measure() {
    local pid=$1 c0 c1 t0 t1
    sleep 2
    c0=$(cpu_ticks "$pid"); t0=$(date +%s.%N)
    sleep "$secs"
    c1=$(cpu_ticks "$pid"); t1=$(date +%s.%N)
    awk -v c="$((c1 - c0))" -v hz="$hz" -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", 100 * c / hz / (b - a) }'
}

# in_tmux NAME DIR ARGS...: KOPEL in an 80 x 25 tmux session; prints its pid.
in_tmux() {
    start "$@"
    sleep 0.3
    t display-message -p -t "$1" '#{pane_pid}'
}

mkdir -p "$work/a" "$work/b"
echo "machine: $(nproc) processors, load average $(cut -d' ' -f1-3 /proc/loadavg); $secs s each"

pid=$(in_tmux menu "$work/a" --cable="idle-$$-1")
echo "menu waiting for a key:                    $(measure "$pid") % of one core"
t kill-session -t menu

pid=$(in_tmux recv "$work/a" --cable="idle-$$-2" /O)
echo "receive mode, nobody on the cable:         $(measure "$pid") % of one core"
t kill-session -t recv

other=$(in_tmux other "$work/b" --cable="idle-$$-3")
pid=$(in_tmux recv2 "$work/a" --cable="idle-$$-3" /O)
echo "receive mode, other end at its main menu:  $(measure "$pid") % of one core (the other: $(measure "$other") %)"
t kill-session -t recv2
t kill-session -t other

(cd "$work/a" && exec "$kopel" --headless --cable="idle-$$-4" /O) &
pid=$!
pids+=($pid)
echo "receive mode headless, nobody on the cable: $(measure "$pid") % of one core"

# Connection time: a fresh receiver searches for 3 s (long enough to be
# pacing its reads), then a sender starts on the same cable.
echo hello >"$work/b/HELLO.TXT"
touch -d '2001-02-03 04:05:06' "$work/b/HELLO.TXT"
times=()
for i in 1 2 3 4 5; do
    rm -f "$work/a/HELLO.TXT"
    (cd "$work/a" && exec "$kopel" --headless --cable="idle-$$-c$i" /O) &
    receiver=$!
    sleep 3
    start=$(date +%s.%N)
    (cd "$work/b" && exec "$kopel" --headless --cable="idle-$$-c$i" /Z HELLO.TXT) &
    sender=$!
    until [ -f "$work/a/HELLO.TXT" ] && [ "$(stat -c %Y "$work/a/HELLO.TXT")" -lt 1000000000 ]; do sleep 0.005; done
    end=$(date +%s.%N)
    times+=("$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')")
    kill "$sender" "$receiver"
    wait "$sender" "$receiver" 2>/dev/null || true
done
echo "searching receiver, then a sender starts: connected and one small file sent in ${times[*]} s"
