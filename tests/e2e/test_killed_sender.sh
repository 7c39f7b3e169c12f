#!/usr/bin/env bash
# A batch receiver whose sender, a batch KOPEL, is killed at each point of a
# frame (KOPEL_TEST_KILL_AT, the tests' own stop): in a handshake in the
# middle of a file, before a frame, in the middle of its data, with each of
# the verdict's four nibbles shown and not yet acknowledged, right after the
# last acknowledgement, and while the sender reads a reply.  Each time the
# receiver ends by itself with status 3, a FAILED line that names where it
# stood, and no half file: at once on a plain virtual cable (which knows
# that the other program is gone); through a real-port path (the ppdev
# stand-in, whose wire tells nothing of the other program) within the
# guide's bounds, the wait plus 1.5 s in a verdict and three waits once the
# connection is lost.
#   usage: test_killed_sender.sh path/to/kopel   (KOPEL_STANDIN, KOPEL_STANDIN_SETUP set by ctest)
#   KOPEL_KILL_TABLE=FILE: one line per case with the figures, for the notes.
set -uo pipefail

. "$(dirname "$0")/tmux_session.sh"
e2e_begin killsend "$@"
standin=${KOPEL_STANDIN:+$(realpath "$KOPEL_STANDIN")}
setup=${KOPEL_STANDIN_SETUP:+$(realpath "$KOPEL_STANDIN_SETUP")}
table=${KOPEL_KILL_TABLE:-/dev/null}

mkdir -p "$work/src"
head -c 40000 /dev/urandom >"$work/src/EEN.BIN"
head -c 20000 /dev/urandom >"$work/src/TWEE.BIN"
# The frames of the send: 1 the request to open EEN.BIN, 2-11 its ten data
# blocks, 12 the close; the sender receives a reply to each request, the
# third being the close's.
cpus=$(taskset -pc $$ | sed 's/.*: *//')

# run_case KIND POINT LIMIT: a receiver and a sender that ends itself at
# POINT, on KIND (plain: a plain virtual cable; wire: the stand-in's ports);
# the receiver must end within LIMIT seconds of the sender's end.
n=0
run_case() {
    local kind=$1 point=$2 limit=$3
    n=$((n + 1))
    local d="$work/c$n" recv=() send=()
    mkdir -p "$d/recv"
    case $kind in
    plain)
        recv=("$kopel" --batch --wait=1 --cable="$cable-$n" --cable-plain /O)
        send=("$kopel" --batch --wait=1 --end-receiver --cable="$cable-$n" --cable-plain /Z '*.BIN')
        ;;
    wire)
        mkdir -p "$d/s" && "$setup" "$d/s" 378 || { fail "$point: no stand-in"; return; }
        recv=(env KOPEL_PPDEV_STANDIN="$d/s" KOPEL_PPDEV_MACHINE=1 KOPEL_PPDEV_WIRING=strobe "$standin"
            --batch --wait=1 --parport="$d/s/pc1/parport0" /O)
        send=(env KOPEL_PPDEV_STANDIN="$d/s" KOPEL_PPDEV_MACHINE=0 KOPEL_PPDEV_WIRING=strobe "$standin"
            --batch --wait=1 --end-receiver --parport="$d/s/pc0/parport0" /Z '*.BIN')
        ;;
    esac
    (cd "$d/recv" && exec timeout -s KILL 60 "${recv[@]}" </dev/null 2>"$d/recv.log") &
    local receiver=$!
    pids+=("$receiver")
    # "handshake": the sender stands still for a second and a half in the
    # middle of the file (KOPEL_TEST_PAUSE_AT), so that both give the frame
    # up, and dies in the handshake that follows.
    local at=$point pause=
    [ "$point" = handshake ] && at=handshake:2 pause=data:5:1500
    (cd "$work/src" && KOPEL_TEST_KILL_AT=$at KOPEL_TEST_PAUSE_AT=$pause exec timeout -s KILL 60 "${send[@]}" \
        </dev/null 2>"$d/send.log") &
    local sender=$!
    pids+=("$sender")
    wait "$sender" 2>/dev/null
    local sent=$?
    local t0
    t0=$(date +%s.%N)
    wait "$receiver"
    local received=$?
    local secs
    secs=$(awk -v a="$t0" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }')
    local line
    line=$(grep -m1 -E '^FAILED	-	the other computer stopped in the middle of a (frame|file)' "$d/recv.log")
    local half
    half=$(find "$d/recv" -name '.kopel-*' | wc -l)
    # A file that is there must be whole: only EEN.BIN, sent before.
    local whole=yes f
    for f in "$d/recv"/*; do
        [ -e "$f" ] || continue
        cmp -s "$f" "$work/src/$(basename "$f")" || whole=no
    done
    printf '%s\t%s\t%s s\tstatus %s\t%s\t%s\thalf files %s\t%s\n' "$kind" "$point" "$secs" "$received" \
        "${line#FAILED	-	}" "$(grep -m1 '^LINK' "$d/recv.log" | cut -f2)" "$half" "$(ls "$d/recv" | tr '\n' ' ')" \
        >>"$table"
    grep -q "ended for a test" "$d/send.log" || { fail "$kind $point: the sender did not end at the point: $(cat "$d/send.log")"; return; }
    [ "$sent" = 137 ] || fail "$kind $point: sender status $sent"
    [ "$received" = 3 ] || fail "$kind $point: receiver status $received, not 3: $(cat "$d/recv.log")"
    [ -n "$line" ] || fail "$kind $point: no FAILED line naming where it stood: $(cat "$d/recv.log")"
    awk -v s="$secs" -v l="$limit" 'BEGIN { exit !(s <= l) }' ||
        fail "$kind $point: the receiver ended $secs s after its sender, more than $limit s"
    [ "$half" = 0 ] || fail "$kind $point: a half file was left: $(ls -a "$d/recv")"
    [ "$whole" = yes ] || fail "$kind $point: a file that is there differs from its source"
    [ "$point" = reply:3 ] || [ -z "$(ls "$d/recv")" ] || fail "$kind $point: a file was kept: $(ls "$d/recv")"
}

points=(handshake between:4 data:3 verdict1:3 verdict2:3 verdict3:3 verdict4:3 ack:3 reply:3)
for p in "${points[@]}"; do run_case plain "$p" 1.5; done
if [ -n "$standin" ] && [ -x "$standin" ] && [ -x "$setup" ]; then
    # /W of 1 s: a verdict ends 1 + 1.5 s after the last level, a half file
    # three waits after the connection was lost (itself a wait after the
    # last level), with a tick or two of slack each.
    for p in "${points[@]}"; do
        case $p in
        verdict*) run_case wire "$p" 4 ;;
        *) run_case wire "$p" 7 ;;
        esac
    done
else
    echo "no stand-in (KOPEL_STANDIN): the real-port path is left out"
fi

e2e_end
