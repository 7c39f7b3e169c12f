#!/usr/bin/env bash
# Two programs on real-port paths: each drives its port through the ppdev
# backend, the kernel's ppdev replaced by the stand-in (kopel_standin), the
# two stand-in machines' ports joined by an emulated cable at 1.5 us an
# access.  On the cable of the program's own description a tree arrives
# exact; on a PLIP cable (Data 4 to Busy) the cable test and the
# connection search say what to do.  A second program on a port in use
# ends at once with status 2, naming the holder, while the first goes on;
# every other cause has its message; the address comes from base-addr.
#   usage: test_parport_pair.sh path/to/kopel   (KOPEL_STANDIN, KOPEL_STANDIN_SETUP set by ctest)
set -u
. "$(dirname "$0")/tmux_session.sh"
e2e_begin ppdev "$@"
standin=$(realpath "${KOPEL_STANDIN:?the stand-in program (kopel_standin)}")
setup=$(realpath "${KOPEL_STANDIN_SETUP:?the stand-in set-up (ppdev_standin_setup)}")
kopel=$standin

# standin DIR BASE: a fresh stand-in pair of machines.
standin() { mkdir -p "$1" && "$setup" "$1" "$2"; }
# on MACHINE WIRING DIR ARGS...: the program on a stand-in machine, in
# place of the (sub)shell that runs it.
on() {
    local machine=$1 wiring=$2 dir=$3
    shift 3
    exec env KOPEL_PPDEV_STANDIN="$dir" KOPEL_PPDEV_MACHINE="$machine" KOPEL_PPDEV_WIRING="$wiring" "$standin" "$@"
}
# session NAME MACHINE WIRING DIR CWD ARGS...: the same in tmux at 80 x 25.
session() {
    local name=$1 machine=$2 wiring=$3 dir=$4 cwd=$5
    shift 5
    local cmd="cd '$cwd' && KOPEL_PPDEV_STANDIN='$dir' KOPEL_PPDEV_MACHINE=$machine KOPEL_PPDEV_WIRING=$wiring exec '$standin'"
    for a in "$@"; do cmd+=" '$a'"; done
    launch "$name" "$cmd"
}

# ---- The right cable: a tree arrives exact ----------------------------------
s="$work/s1"
standin "$s" 378
mkdir -p "$work/src/SUB" "$work/recv"
head -c 40000 /dev/urandom >"$work/src/EEN.BIN"
seq 1 3000 >"$work/src/TWEE.TXT"
head -c 20000 /dev/urandom >"$work/src/SUB/DRIE.BIN"
: >"$work/src/SUB/LEEG.TXT"
(cd "$work/recv" && on 1 strobe "$s" --batch --parport="$s/pc1/parport0" /O </dev/null 2>"$work/recv.log") &
receiver=$!
pids+=($receiver)
t0=$(date +%s.%N)
(cd "$work/src" && on 0 strobe "$s" --batch --end-receiver --parport="$s/pc0/parport0" /Z /S ./ 'C:\' \
    </dev/null 2>"$work/send.log")
sent=$?
wait "$receiver"
received=$?
secs=$(awk -v a="$t0" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
[ "$sent" = 0 ] || fail "right cable: sender status $sent: $(cat "$work/send.log")"
[ "$received" = 0 ] || fail "right cable: receiver status $received: $(cat "$work/recv.log")"
diff -r "$work/src" "$work/recv" >/dev/null || fail "right cable: the tree differs: $(diff -r "$work/src" "$work/recv" | head -5)"
echo "right cable: 4 files, 108 kB, exact, in $secs s (sender $sent, receiver $received)"

# ---- A second program on a port in use ----------------------------------------
# The first, a receiver, holds pc0's port; the second ends at once with
# status 2 and the holder's name; the first still takes a file.
rm -rf "$work/recv"/*
(cd "$work/recv" && on 0 strobe "$s" --batch --parport="$s/pc0/parport0" /O </dev/null 2>"$work/first.log") &
first=$!
pids+=($first)
for _ in $(seq 100); do grep -q ppdev0 "$s/pc0/proc/parport0/devices/active" && break; sleep 0.05; done
t0=$(date +%s%N)
(cd "$work" && timeout 10 env KOPEL_PPDEV_STANDIN="$s" KOPEL_PPDEV_MACHINE=0 "$standin" --headless \
    --parport="$s/pc0/parport0" /O </dev/null >/dev/null 2>"$work/second.log")
status=$?
ms=$((($(date +%s%N) - t0) / 1000000))
[ "$status" = 2 ] || fail "port in use: second program status $status"
[ "$ms" -lt 2000 ] || fail "port in use: the second program took $ms ms"
grep -q "the port is in use by ppdev0 (held by kopel_standin, pid $first)" "$work/second.log" ||
    fail "port in use: the second said: $(cat "$work/second.log")"
echo "port in use: status $status after $ms ms: $(head -1 "$work/second.log")"
(cd "$work/src" && on 1 strobe "$s" --batch --end-receiver --parport="$s/pc1/parport0" /Z TWEE.TXT 'C:\' \
    </dev/null 2>"$work/send2.log")
sent=$?
wait "$first"
[ "$sent" = 0 ] && [ "$?" = 0 ] || fail "port in use: the first program did not go on (sender $sent)"
cmp -s "$work/src/TWEE.TXT" "$work/recv/TWEE.TXT" || fail "port in use: the first program's file differs"

# ---- Every other cause -----------------------------------------------------
chmod 000 "$s/pc1/lp0"
while IFS='|' read -r device says; do
    msg=$(cd "$work" && on 0 strobe "$s" --headless --parport="$device" /O </dev/null 2>&1 >/dev/null)
    status=$?
    [ "$status" = 2 ] || fail "$device: status $status"
    grep -qF -- "$says" <<<"$msg" || fail "$device: expected \"$says\" in: $msg"
done <<EOF
$s/pc0/nothing|sudo modprobe parport_pc ppdev
$s/pc1/lp0|sudo usermod -aG lp
$s/pc0/lp0|use /dev/parportN, not /dev/lpN
$s/pc0/parport1|there is no port behind this device
EOF

# ---- The PLIP cable, the port at 3BC by the kernel's base-addr ------------------
s="$work/s2"
standin "$s" 3bc
mkdir -p "$work/a" "$work/b"
session slave 1 data4 "$s" "$work/b" --parport="$s/pc1/parport0" /T
session master 0 data4 "$s" "$work/a" --parport="$s/pc0/parport0" /T
wait_for slave "(M, S, A)?" && keys slave s
wait_for master "(M, S, A)?" && keys master m
wait_for master "tik <Return>" && keys master Enter
if wait_for master "(M, S, A)?" 60; then
    block=$(screen_of master | sed -n '/Poort adres = 3BC/,+5p')
    echo "$block" | grep -q "Strobe ( 1) -> Busy   (11)  --  Fout in verbinding" || fail "PLIP cable: strobe line: $block"
    [ "$(echo "$block" | grep -c -- "--  Ok")" = 4 ] || fail "PLIP cable: data lines: $block"
    screen_of master | grep -qF "PLIP-kabel: verplaats in beide stekkers de draad van pen 6 naar pen 1" ||
        fail "PLIP cable: no word of what to do"
    echo "PLIP cable, cable test:"
    screen_of master | sed -n '2,24p'
else
    fail "PLIP cable: the master did not end"
fi
keys master a
keys slave Escape
wait_for slave "(M, S, A)?" && keys slave a
# Both back at the main menu; F7 ends them, their ports given back.
for who in master slave; do wait_for "$who" "Hoofdmenu" && keys "$who" F7; done
exit_status master >/dev/null || fail "PLIP cable: the master did not end"
exit_status slave >/dev/null || fail "PLIP cable: the slave did not end"
t kill-server 2>/dev/null
grep -q none "$s/pc0/proc/parport0/devices/active" && grep -q none "$s/pc1/proc/parport0/devices/active" ||
    fail "PLIP cable: the cable test left a port claimed"
# The connection search on it: both sides say so and go on searching.
(cd "$work/b" && on 1 data4 "$s" --headless --parport="$s/pc1/parport0" /O </dev/null >/dev/null 2>&1) &
pids+=($!)
session sender 0 data4 "$s" "$work/src" --parport="$s/pc0/parport0" /Z TWEE.TXT 'C:\'
if wait_for sender "PLIP-kabel: verplaats" 30; then
    echo "PLIP cable, sender searching:"
    screen_of sender | sed -n '11,18p'
else
    fail "PLIP cable: the search said nothing"
fi
[ -e "$work/b/TWEE.TXT" ] && fail "PLIP cable: a file arrived"
keys sender F7
exit_status sender >/dev/null || fail "PLIP cable: the searching sender did not end"
# A batch send on it names the cable in its log and its trace, and ends
# with the cable's status once the search is given up.
(cd "$work/src" && on 0 data4 "$s" --batch --wait=2 --trace-link --parport="$s/pc0/parport0" /Z TWEE.TXT 'C:\' \
    </dev/null 2>"$work/plip.log")
status=$?
[ "$status" = 8 ] || fail "PLIP cable, batch: status $status: $(cat "$work/plip.log")"
report="sender, port 3BC: a PLIP cable: the other side's Busy (pin 11) follows its Data 4 (pin 6), not its Strobe (pin 1); move the wire from pin 6 to pin 1 in both plugs"
grep -qxF "LINK	$report" "$work/plip.log" || fail "PLIP cable, batch: no LINK record: $(cat "$work/plip.log")"
grep '^link: tick ' "$work/plip.log" | sed 's/^link: tick [0-9]*: //' | grep -qxF "$report" ||
    fail "PLIP cable, batch: not in the trace"
grep -q "^FAILED	[^	]*	a PLIP cable: move the wire from pin 6 to pin 1 in both plugs" "$work/plip.log" ||
    fail "PLIP cable, batch: no FAILED line with the cable's gloss: $(cat "$work/plip.log")"
echo "PLIP cable, batch send: status $status"
grep -E "^(LINK|FAILED|TOTAL)" "$work/plip.log"

e2e_end
