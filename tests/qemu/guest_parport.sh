#!/usr/bin/env bash
# KOPEL on a real kernel's printer-port drivers: a QEMU guest (Debian's
# kernel, its parport, parport_pc, ppdev and lp modules, a busybox
# initramfs) with QEMU's emulated ISA port at 0x378.  In the guest:
#   1. without ppdev loaded, the message for a missing device;
#   2. KOPEL claims /dev/parport0, its address from base-addr;
#   3. a second KOPEL on it ends at once with status 2, naming the holder,
#      while the first goes on and ends on SIGTERM, the port given back;
#   4. the messages for /dev/lp0, a device without a port, and a user
#      without group lp.
# Installs what it needs through scripts/setup.sh.  Exit status 0 when
# every case passed, 1 when one failed, 77 (skipped) when QEMU cannot run
# here, which it says.
#   usage: guest_parport.sh path/to/kopel [output-file]
set -u
kopel=$(realpath "${1:?usage: guest_parport.sh path/to/kopel [output-file]}")
out=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/guest_root.sh"
skip() { guest_skip "$@"; }
guest_prerequisites

work=$(mktemp -d "${TMPDIR:-/tmp}/kopel-guest.XXXXXX")
trap 'rm -rf "$work"' EXIT
root=$work/root
guest_root "$root" "$kopel" parport/parport.ko parport/parport_pc.ko char/ppdev.ko char/lp.ko

cat >"$root/init" <<'EOF'
#!/bin/sh
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
cd /tmp
case_() { echo; echo "=== $*"; }
run() {   # run SECONDS ARGS...: kopel with a time limit; prints its status
    limit=$1; shift
    timeout "$limit" kopel "$@" </dev/null >/dev/null 2>/tmp/err
    status=$?
    cat /tmp/err
    echo "status $status"
}
insmod /mods/parport.ko
insmod /mods/parport_pc.ko io=0x378 irq=none

case_ "1. ppdev not loaded: kopel --headless --parport=/dev/parport0 /O"
run 5 --headless --parport=/dev/parport0 /O

insmod /mods/ppdev.ko
insmod /mods/lp.ko
echo; echo "ports: $(ls /proc/sys/dev/parport)  base-addr: $(cat /proc/sys/dev/parport/parport0/base-addr)  active: $(cat /proc/sys/dev/parport/parport0/devices/active)"
ls -l /dev/parport0 /dev/lp0

case_ "2. the first KOPEL claims /dev/parport0 (address from base-addr), a receiver waiting"
kopel --batch --parport=/dev/parport0 /O </dev/null >/dev/null 2>/tmp/first.err &
first=$!
sleep 2
head -1 /tmp/first.err
echo "active: $(cat /proc/sys/dev/parport/parport0/devices/active)  first: pid $first, state $(awk '{print $3}' /proc/$first/stat)"

case_ "3. a second KOPEL on the same port while the first holds it"
t0=$(date +%s)
run 20 --headless --parport=/dev/parport0 /O
echo "took $(( $(date +%s) - t0 )) s; the first: state $(awk '{print $3}' /proc/$first/stat), $(grep -E '^(voluntary|nonvoluntary)_ctxt' /proc/$first/status | tr '\n' ' ')"
sleep 1
echo "the first, 1 s later: state $(awk '{print $3}' /proc/$first/stat), $(grep -E '^(voluntary|nonvoluntary)_ctxt' /proc/$first/status | tr '\n' ' ')"
kill -TERM $first
t0=$(date +%s)
wait $first
echo "the first ended on SIGTERM with status $? after $(( $(date +%s) - t0 )) s; active: $(cat /proc/sys/dev/parport/parport0/devices/active)"
tail -n +2 /tmp/first.err

case_ "4a. the printer driver's device: kopel --parport=/dev/lp0"
run 5 --headless --parport=/dev/lp0 /O
case_ "4b. a device without a port: /dev/parport5 (major 99, minor 5)"
mknod /dev/parport5 c 99 5
run 5 --headless --parport=/dev/parport5 /O
case_ "4c. a user without group lp"
chmod 660 /dev/parport0
chgrp lp /dev/parport0
cd /home/jan
su -s /bin/sh jan -c 'timeout 5 kopel --headless --parport=/dev/parport0 /O </dev/null >/dev/null 2>/home/jan/err'
status=$?
cd /tmp
cat /home/jan/err
echo "status $status"
case_ "4d. a missing device: /dev/parport1"
run 5 --headless --parport=/dev/parport1 /O
echo
echo "=== guest done"
poweroff -f
EOF
chmod 755 "$root/init"
guest_initramfs "$root" "$work/initramfs.gz" ||
    skip "the initramfs could not be built"

# TCG by default: a kernel under KVM inside a virtual machine may hang at
# its start.  KOPEL_QEMU_KVM=1 asks for KVM.
accel=(-accel tcg)
[ "${KOPEL_QEMU_KVM:-0}" = 1 ] && accel=(-accel kvm -cpu host)
log=$work/guest.log
t0=$(date +%s)
timeout 300 qemu-system-x86_64 "${accel[@]}" -m 512 -smp 1 -nographic -no-reboot -nodefaults \
    -serial stdio -parallel null -kernel "$vmlinuz" -initrd "$work/initramfs.gz" \
    -append "console=ttyS0 quiet panic=-1" </dev/null >"$log" 2>"$work/qemu.err"
status=$?
secs=$(($(date +%s) - t0))
tr -d '\r' <"$log" >"$log.txt"
[ -n "$out" ] && cp "$log.txt" "$out"
if ! grep -q "=== guest done" "$log.txt"; then
    cat "$log.txt" "$work/qemu.err" | tail -30
    grep -qiE "could not|failed to|not supported|permission denied" "$work/qemu.err" &&
        skip "QEMU could not run here (status $status): $(head -3 "$work/qemu.err")"
    echo "FAIL: the guest did not finish (QEMU status $status after $secs s)"
    exit 1
fi
sed -n '/^=== 1\./,/^=== guest done/p' "$log.txt"
echo "(guest: $secs s, ${accel[1]})"

failures=0
expect() {   # expect CASE TEXT: the case's output holds TEXT
    sed -n "/^=== $1/,/^=== /p" "$log.txt" | grep -qF -- "$2" || {
        echo "FAIL: case $1: expected: $2"
        failures=$((failures + 1))
    }
}
expect "1\." "sudo modprobe parport_pc ppdev"
expect "1\." "status 2"
expect "2\." "kopel: /dev/parport0: port 378 (parport0, base-addr 888 = 0x378)"
expect "2\." "active: ppdev0"
expect "3\." "the port is in use by ppdev0 (held by kopel, pid"
expect "3\." "status 2"
# Refused at once rather than asleep in the claim (the run's limit is 20 s),
# and the first program goes on, not frozen in the kernel.
expect "3\." "the first, 1 s later: state S"
expect "3\." "the first ended on SIGTERM with status"
expect "3\." "active: none"
expect "4a" "use /dev/parportN, not /dev/lpN"
expect "4b" "there is no port behind this device"
expect "4c" "cannot be opened: Permission denied"
expect "4c" "sudo usermod -aG lp jan"
expect "4d" "sudo modprobe parport_pc ppdev"
[ "$failures" = 0 ] || exit 1
echo ok
