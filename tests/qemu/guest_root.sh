# Shared by the QEMU guest scripts, which source it:
# guest_prerequisites: QEMU, a kernel with its printer-port modules and a
#   static busybox, installed through scripts/setup.sh when missing; sets
#   $vmlinuz and $modules (the kernel's drivers directory); skips the
#   script (exit status 77, saying why) when one cannot be had.
# guest_root ROOT KOPEL MODULE...: an initramfs tree in ROOT with busybox,
#   the program KOPEL as /bin/kopel with its libraries where its loader
#   looks for them, the modules named (paths under $modules) in /mods, and
#   the users root and jan (group lp exists).  The caller writes ROOT/init.
# guest_initramfs ROOT OUT: ROOT packed as a gzipped initramfs in OUT.
guest_skip() {
    echo "SKIPPED: $*"
    exit 77
}
guest_prerequisites() {
    if ! command -v qemu-system-x86_64 >/dev/null || ! ls /boot/vmlinuz-* >/dev/null 2>&1 || [ ! -x /bin/busybox ]; then
        echo "installing qemu-system-x86, linux-image-amd64, busybox-static through scripts/setup.sh"
        bash "$(dirname "${BASH_SOURCE[0]}")/../../scripts/setup.sh" qemu-system-x86 linux-image-amd64 busybox-static \
            >/dev/null 2>&1 ||
            guest_skip "scripts/setup.sh could not install qemu-system-x86, linux-image-amd64 and busybox-static"
    fi
    command -v qemu-system-x86_64 >/dev/null || guest_skip "no qemu-system-x86_64"
    vmlinuz=$(ls /boot/vmlinuz-* 2>/dev/null | sort -V | tail -1)
    [ -r "$vmlinuz" ] || guest_skip "no readable kernel in /boot"
    modules=/lib/modules/${vmlinuz#/boot/vmlinuz-}/kernel/drivers
    local m
    for m in parport/parport.ko parport/parport_pc.ko char/ppdev.ko char/lp.ko; do
        [ -r "$modules/$m" ] || guest_skip "no $modules/$m"
    done
}
guest_root() {
    local root=$1 program=$2 applet lib m
    shift 2
    mkdir -p "$root"/{bin,dev,proc,sys,etc,tmp,lib,lib64,mods,home/jan}
    cp /bin/busybox "$root/bin/"
    for applet in $(/bin/busybox --list); do [ "$applet" = busybox ] || ln -sf busybox "$root/bin/$applet"; done
    cp "$program" "$root/bin/kopel"
    for lib in $(ldd "$program" | awk '/=>/ { print $3 } /ld-linux/ { print $1 }'); do
        mkdir -p "$root$(dirname "$lib")"
        cp -L "$lib" "$root$lib"
    done
    for m in "$@"; do cp "$modules/$m" "$root/mods/"; done
    echo 'root:x:0:0:root:/root:/bin/sh' >"$root/etc/passwd"
    echo 'jan:x:1000:1000:jan:/home/jan:/bin/sh' >>"$root/etc/passwd"
    printf 'root:x:0:\nlp:x:7:\njan:x:1000:\n' >"$root/etc/group"
    chmod 777 "$root/home/jan"
}
guest_initramfs() {
    (cd "$1" && find . | /bin/busybox cpio -o -H newc 2>/dev/null | gzip -1) >"$2"
}
