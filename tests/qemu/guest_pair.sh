#!/usr/bin/env bash
# Two PCs with real kernels joined by a cable: two QEMU guests (Debian's
# kernel with its parport, parport_pc and ppdev modules, a busybox
# initramfs), each with an emulated ISA port at 0x378 whose register
# accesses QEMU's parallel character device turns into ppdev calls on the
# host, where the ppdev stand-in (loaded into each QEMU) joins the two ports
# by its cable.  Each guest's console is a terminal of 80 x 25 in tmux,
# where this script types as a user at each PC would:
#   1. the cable test, the master on one PC and the slave on the other,
#      then the other way round: all five lines Ok;
#   2. a tree sent from each PC to the other in batch mode, exact, with the
#      time each took;
#   3. the PLIP cable (Data 4 where the strobe belongs, rewired in the
#      stand-in while both guests run): the cable test's master and the
#      connection search on both PCs say what to do, and in batch mode both
#      logs name the cable and the sender ends with status 8.
# Exit status 0 when every case passed, 1 when one failed, 77 (skipped)
# when QEMU cannot run here, which it says.
#   usage: guest_pair.sh path/to/kopel   (KOPEL_STANDIN_PRELOAD and
#          KOPEL_STANDIN_SETUP set by ctest; KOPEL_QEMU_KVM=1 asks for KVM;
#          KOPEL_GUEST_LOGS=DIR keeps both consoles' logs there)
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../e2e/tmux_session.sh"
e2e_begin qemu-pair "$@"
preload=$(realpath "${KOPEL_STANDIN_PRELOAD:?the stand-in for QEMU (libppdev_standin_preload.so)}")
setup=$(realpath "${KOPEL_STANDIN_SETUP:?the stand-in set-up (ppdev_standin_setup)}")
. "$here/guest_root.sh"
guest_prerequisites
t_start=$(date +%s.%N)
e2e_cleanup_more() {
    [ -n "${KOPEL_GUEST_LOGS:-}" ] && mkdir -p "$KOPEL_GUEST_LOGS" && cp "$work"/pc[01].log "$KOPEL_GUEST_LOGS/" 2>/dev/null
    return 0
}

# ---- The guests' root: the program, the drivers, a tree for each PC ----------
root=$work/root
guest_root "$root" "$kopel" parport/parport.ko parport/parport_pc.ko char/ppdev.ko
# ncurses in the guest needs the description of the terminal that tmux is.
mkdir -p "$root/lib/terminfo/s"
cp /lib/terminfo/s/screen "$root/lib/terminfo/s/" 2>/dev/null || cp /usr/share/terminfo/s/screen "$root/lib/terminfo/s/" ||
    e2e_skip "no terminal description for screen"
for pc in 0 1; do
    d=$root/data/PC$pc
    mkdir -p "$d/SUB/DIEPER"
    head -c $((30000 + 6000 * pc)) /dev/urandom >"$d/EEN.BIN"
    seq $((1 + pc)) 900 >"$d/TWEE.TXT"
    head -c 5000 /dev/urandom >"$d/SUB/DRIE.BIN"
    : >"$d/SUB/LEEG.TXT"
    printf 'pc%s\r\n' "$pc" >"$d/SUB/DIEPER/VIER.TXT"
done
cat >"$root/init" <<'EOF'
#!/bin/sh
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
pc=$(sed -n 's/.*kopel\.pc=\([01]\).*/\1/p' /proc/cmdline)
insmod /mods/parport.ko
insmod /mods/parport_pc.ko io=0x378 irq=none
insmod /mods/ppdev.ko
stty -F /dev/ttyS0 rows 25 cols 80
export TERM=screen HOME=/tmp PS1="pc$pc# "
mkdir -p /tmp/in
cd /tmp
echo "pc$pc: $(cat /proc/sys/dev/parport/parport0/modes) at $(cut -f1 /proc/sys/dev/parport/parport0/base-addr)"
exec setsid cttyhack sh
EOF
chmod 755 "$root/init"
guest_initramfs "$root" "$work/initramfs.gz" || e2e_skip "the initramfs could not be built"

# ---- The cable and the two PCs -----------------------------------------------
s=$work/standin
mkdir -p "$s" && "$setup" "$s" 378 || give_up "the stand-in could not be made"
accel="-accel tcg"
[ "${KOPEL_QEMU_KVM:-0}" = 1 ] && accel="-accel kvm -cpu host"
for pc in 0 1; do
    launch pc$pc "LD_PRELOAD='$preload' KOPEL_PPDEV_STANDIN='$s' KOPEL_PPDEV_MACHINE=$pc \
exec qemu-system-x86_64 $accel -m 256 -smp 1 -no-reboot -nodefaults -display none \
-chardev stdio,id=con,signal=off,logfile='$work/pc$pc.log' -serial chardev:con \
-chardev parallel,id=lpt,path='$s/pc$pc/parport0' -device isa-parallel,chardev=lpt,iobase=0x378 \
-kernel '$vmlinuz' -initrd '$work/initramfs.gz' -append 'console=ttyS0 quiet panic=-1 kopel.pc=$pc' \
2>'$work/qemu$pc.err'"
done
for pc in 0 1; do
    if ! wait_for_line pc$pc "pc$pc# *" 120; then
        cat "$work/qemu$pc.err"
        grep -qiE "could not|failed to|not supported|permission denied" "$work/qemu$pc.err" &&
            e2e_skip "QEMU could not run here: $(head -3 "$work/qemu$pc.err")"
        give_up "pc$pc: the guest did not come up"
    fi
done
grep -h "^pc[01]: " "$work/pc0.log" "$work/pc1.log" | tr -d '\r'
for pc in 0 1; do
    grep -q ppdev0 "$s/pc$pc/proc/parport0/devices/active" || give_up "QEMU $pc has not claimed the stand-in's port"
done

# type PC COMMAND: typed at the PC's shell; `done_ PC` then waits (up to
# SECONDS, default 60) until it has ended and prints its exit status.
n=0
declare -A mark
type_() {
    n=$((n + 1))
    mark[$1]=$n
    keys "$1" -l "$2; echo \"@@$n \$?\""
    keys "$1" Enter
}
done_() {
    # (A Ctrl-C that ended it is echoed in front.)
    wait_screen "$1" "${2:-60}" "the end of command ${mark[$1]}" -E "^(\^C)?@@${mark[$1]} [0-9]+\$" || return 1
    screen_of "$1" | sed -nE "s/^(\^C)?@@${mark[$1]} //p" | tail -1
}
# wait_gone PC TEXT: until the screen no longer shows TEXT (30 s), else 1.
wait_gone() {
    local end=$(($(date +%s) + 30))
    while screen_of "$1" | grep -qF -- "$2"; do
        [ "$(date +%s)" -le "$end" ] || { fail "$1: still showing $2"; return 1; }
        sleep 0.05
    done
}
# In the kopel screens, the block of port 378 of the cable test.
block_378() { screen_of "$1" | sed -n '/Poort adres = 378/,+5p' | unframe; }
# Without a UTF-8 locale in the guest the window's frame is drawn with the
# terminal's line-drawing set, which the screen's text shows as letters.
unframe() { sed -E 's/^[a-z]{1,2}  //; s/ *[a-z]{1,2}$//'; }

# ---- 1. The cable test, both ways round ---------------------------------------
# cable_test MASTER SLAVE: the slave started first, as at two real PCs.
cable_test() {
    local master=$1 slave=$2 block
    type_ "$slave" "kopel --parport=/dev/parport0 /T"
    type_ "$master" "kopel --parport=/dev/parport0 /T"
    wait_for "$slave" "(M, S, A)?" && keys "$slave" s && wait_gone "$slave" "(M, S, A)?"
    wait_for "$master" "(M, S, A)?" && keys "$master" m
    wait_for "$master" "tik <Return>" && keys "$master" Enter
    sleep 1
    if wait_for "$master" "(M, S, A)?" 120; then
        block=$(block_378 "$master")
        echo "cable test, master $master, slave $slave:"
        echo "$block"
        [ "$(grep -c -- "--  Ok" <<<"$block")" = 5 ] || fail "cable test, master $master: not all five lines Ok"
    else
        fail "cable test, master $master: it did not end"
    fi
    keys "$master" a
    keys "$slave" Escape
    wait_for "$slave" "(M, S, A)?" && keys "$slave" a
    for pc in "$master" "$slave"; do
        wait_for "$pc" "Hoofdmenu" && keys "$pc" F7
        [ "$(done_ "$pc" 20)" = 0 ] || fail "cable test: the program on $pc did not end well"
    done
}
cable_test pc0 pc1
cable_test pc1 pc0

# ---- 2. A tree each way in batch mode -------------------------------------------
# send FROM TO: FROM's tree into TO's directory /tmp/in/FROM, compared there
# with the tree itself, byte for byte.
send() {
    local from=$1 to=$2 t0 secs sent received bytes
    type_ "$to" "mkdir /tmp/in/$from && (cd /tmp/in/$from && exec kopel --batch --parport=/dev/parport0 /O 2>/tmp/recv.log)"
    sleep 1
    t0=$(date +%s.%N)
    type_ "$from" "(cd /data/${from^^} && exec kopel --batch --end-receiver --wait=60 --parport=/dev/parport0 /Z /S ./ 'C:\\' 2>/tmp/send.log)"
    sent=$(done_ "$from" 300)
    received=$(done_ "$to" 30)
    secs=$(awk -v a="$t0" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
    bytes=$(find "$root/data/${from^^}" -type f -printf '%s\n' | awk '{ n += $1 } END { print n }')
    echo "tree $from -> $to: $(find "$root/data/${from^^}" -type f | wc -l) files, $bytes bytes in $secs s (sender status $sent, receiver status $received)"
    [ "$sent" = 0 ] && [ "$received" = 0 ] || fail "tree $from -> $to: sender $sent, receiver $received"
    type_ "$to" "diff -r /data/${from^^} /tmp/in/$from && echo SAME-$from"
    [ "$(done_ "$to")" = 0 ] && screen_of "$to" | grep -qx "SAME-$from" || fail "tree $from -> $to: the trees differ"
    type_ "$from" "grep '^TOTAL' /tmp/send.log | sed 's/^/$from-/'"
    done_ "$from" >/dev/null
    tr -d '\r' <"$work/$from.log" | grep -a "^$from-TOTAL" | tail -1 | sed "s/^$from-/  the sender's log: /"
}
send pc0 pc1
send pc1 pc0

# ---- 3. The PLIP cable -----------------------------------------------------
"$setup" --wire "$s" data4 || give_up "the stand-in could not be rewired"
plip="PLIP-kabel: verplaats in beide stekkers de draad van pen 6 naar pen 1"
# The cable test: the strobe line fails, the four data lines are Ok, the advice.
type_ pc1 "kopel --parport=/dev/parport0 /T"
type_ pc0 "kopel --parport=/dev/parport0 /T"
wait_for pc1 "(M, S, A)?" && keys pc1 s && wait_gone pc1 "(M, S, A)?"
wait_for pc0 "(M, S, A)?" && keys pc0 m
wait_for pc0 "tik <Return>" && keys pc0 Enter
sleep 1
if wait_for pc0 "(M, S, A)?" 120; then
    block=$(block_378 pc0)
    echo "PLIP cable, cable test, master pc0:"
    screen_of pc0 | grep -F "$plip" | unframe
    echo "$block"
    grep -q "Strobe ( 1) -> Busy   (11)  --  Fout in verbinding" <<<"$block" || fail "PLIP cable test: the strobe line"
    [ "$(grep -c -- "--  Ok" <<<"$block")" = 4 ] || fail "PLIP cable test: the data lines"
    screen_of pc0 | grep -qF "$plip" || fail "PLIP cable test: no word of what to do"
else
    fail "PLIP cable test: the master did not end"
fi
keys pc0 a
keys pc1 Escape
wait_for pc1 "(M, S, A)?" && keys pc1 a
for pc in pc0 pc1; do
    wait_for "$pc" "Hoofdmenu" && keys "$pc" F7
    done_ "$pc" 20 >/dev/null || fail "PLIP cable test: the program on $pc did not end"
done
# The connection search on both PCs: each says what to do and goes on searching.
type_ pc1 "kopel --parport=/dev/parport0 /O"
type_ pc0 "(cd /data/PC0 && exec kopel --parport=/dev/parport0 /Z TWEE.TXT 'C:\\')"
for pc in pc1 pc0; do
    if wait_for "$pc" "$plip" 60; then
        echo "PLIP cable, $pc searching: $(screen_of "$pc" | grep -F "$plip" | unframe)"
    else
        fail "PLIP cable: the search on $pc said nothing"
    fi
done
for pc in pc0 pc1; do
    keys "$pc" F7
    done_ "$pc" 20 >/dev/null || fail "PLIP cable: the searching program on $pc did not end"
done
# In batch mode: both logs name the cable; the sender gives the search up
# and ends with the cable's status, 8; the receiver, which waits for a
# sender as long as it runs, is ended by its user with Ctrl-C.
type_ pc1 "kopel --batch --wait=2 --parport=/dev/parport0 /O 2>/tmp/plip.log"
sleep 1
type_ pc0 "(cd /data/PC0 && exec kopel --batch --wait=3 --parport=/dev/parport0 /Z TWEE.TXT 'C:\\' 2>/tmp/plip.log)"
status0=$(done_ pc0 120)
keys pc1 C-c
status1=$(done_ pc1 20)
echo "PLIP cable, batch: sender status $status0, receiver (Ctrl-C) status $status1"
[ "$status0" = 8 ] || fail "PLIP cable, batch: sender status $status0"
[ "$status1" = 130 ] || fail "PLIP cable, batch: the receiver did not end on Ctrl-C: status $status1"
# What each guest prints is in its console's log as well, whole lines
# longer than the screen's.
for pc in pc0 pc1; do
    type_ "$pc" "sed 's/^/$pc-/' /tmp/plip.log"
    done_ "$pc" >/dev/null
done
for pc in pc0 pc1; do
    role=sender
    [ "$pc" = pc1 ] && role=receiver
    line=$(tr -d '\r' <"$work/$pc.log" | grep -a "^$pc-LINK" | head -1)
    echo "$line"
    grep -q "^$pc-LINK	$role, port 378: a PLIP cable: .*move the wire from pin 6 to pin 1 in both plugs\$" <<<"$line" ||
        fail "PLIP cable, batch: no LINK record on $pc"
done

for pc in pc0 pc1; do keys "$pc" -l "poweroff -f"; keys "$pc" Enter; done
echo "(two guests: $(awk -v a="$t_start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.0f", b - a }') s, ${accel#-accel })"
e2e_end
