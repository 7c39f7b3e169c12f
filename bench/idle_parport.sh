#!/usr/bin/env bash
# What waiting costs on a real-port path: the processor time of one KOPEL
# that drives its port through the ppdev backend, the kernel's ppdev
# replaced by the stand-in (kopel_standin, 1.5 us an access), as a share
# of one core over a stretch of seconds in which nothing happens:
#   searching   receive mode searching for a sender, the other machine's
#               port at rest (nobody) or a KOPEL at its main menu there
#   connected   receive mode after one file, waiting for the next request,
#               the sender back at its main menu
#   slave       the cable test's slave, nobody on the other machine
#   usage: bench/idle_parport.sh BUILD_DIR [seconds]   (default 30)
set -euo pipefail

build=$(realpath "${1:?usage: idle_parport.sh BUILD_DIR [seconds]}")
standin=$build/tests/kopel_standin
setup=$build/tests/ppdev_standin_setup
[ -x "$standin" ] && [ -x "$setup" ] || { echo "idle_parport.sh: no $standin or $setup" >&2; exit 1; }
secs=${2:-30}
. "$(dirname "$0")/../tests/e2e/tmux_session.sh"
e2e_begin idle-pp "$standin"

cpu_ns() { awk '{ print $1 }' "/proc/$1/schedstat"; }
measure() {
    local c0 c1 t0 t1
    sleep 2
    c0=$(cpu_ns "$1"); t0=$(date +%s.%N)
    sleep "$secs"
    c1=$(cpu_ns "$1"); t1=$(date +%s.%N)
    awk -v c="$((c1 - c0))" -v a="$t0" -v b="$t1" 'BEGIN { printf "%5.2f %%", 100 * c / 1e9 / (b - a) }'
}
# session NAME MACHINE CWD ARGS...: the program on a stand-in machine in tmux; prints its pid.
session() {
    local name=$1 machine=$2 cwd=$3
    shift 3
    local cmd="cd '$cwd' && KOPEL_PPDEV_STANDIN='$work/s' KOPEL_PPDEV_MACHINE=$machine exec '$standin'"
    for a in "$@"; do cmd+=" '$a'"; done
    launch "$name" "$cmd"
    sleep 0.3
    t display-message -p -t "=$name:" '#{pane_pid}'
}
fresh() {
    t kill-server 2>/dev/null || true
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    pids=()
    # Programs that tmux ended may still be giving their ports back.
    sleep 0.5
    rm -rf "$work/s" 2>/dev/null || { sleep 1; rm -rf "$work/s"; }
    mkdir -p "$work/s" && "$setup" "$work/s" 378
}
mkdir -p "$work/a" "$work/b" "$work/c"
echo hello >"$work/c/HELLO.TXT"
echo "machine: $(nproc) processors, load average $(cut -d' ' -f1-3 /proc/loadavg); $secs s each"
echo "state                                    other     CPU of one core"

fresh
(cd "$work/a" && KOPEL_PPDEV_STANDIN="$work/s" KOPEL_PPDEV_MACHINE=0 exec "$standin" --headless \
    --parport=378="$work/s/pc0/parport0" /O) >/dev/null 2>&1 &
pids+=($!)
printf '%-40s %-9s %s\n' "receive mode headless, searching" nobody "$(measure "${pids[0]}")"

fresh
session peer 1 "$work/b" --parport=378="$work/s/pc1/parport0" >/dev/null
wait_for peer Hoofdmenu >/dev/null || true
(cd "$work/a" && KOPEL_PPDEV_STANDIN="$work/s" KOPEL_PPDEV_MACHINE=0 exec "$standin" --headless \
    --parport=378="$work/s/pc0/parport0" /O) >/dev/null 2>&1 &
pids+=($!)
printf '%-40s %-9s %s\n' "receive mode headless, searching" "kopel" "$(measure "${pids[0]}")"

fresh
pid=$(session recv 0 "$work/a" --parport=378="$work/s/pc0/parport0" /O)
session send 1 "$work/c" --parport=378="$work/s/pc1/parport0" /Z HELLO.TXT >/dev/null
for _ in $(seq 300); do [ -f "$work/a/HELLO.TXT" ] && break; sleep 0.1; done
wait_for send Hoofdmenu >/dev/null || true
[ -f "$work/a/HELLO.TXT" ] || echo "idle_parport.sh: no transfer" >&2
printf '%-40s %-9s %s\n' "receive mode, connected, waiting" "kopel" "$(measure "$pid")"

fresh
pid=$(session slave 0 "$work/a" --parport=378="$work/s/pc0/parport0" /T)
wait_for slave "(M, S, A)?" >/dev/null || true
keys slave s
printf '%-40s %-9s %s\n' "cable test, slave" nobody "$(measure "$pid")"
