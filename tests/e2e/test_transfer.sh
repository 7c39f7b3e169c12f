#!/usr/bin/env bash
# Two KOPEL programs on one virtual cable, driven in tmux as a person would:
# a tree sent from the command line (with and without hidden files), a single
# file sent under a new name through the dialog, and the questions about a
# directory and a system file (a drive that fills up: test_full_drive.sh).
#   usage: test_transfer.sh path/to/kopel
set -uo pipefail

. "$(dirname "$0")/tmux_session.sh"
e2e_begin xfer "$@"

# quit SESSION: F7 ends KOPEL and unplugs it from its cable.
quit() {
    t send-keys -t "$1" F7
    local end=$(($(date +%s) + 10))
    while [ "$(t display-message -p -t "$1" '#{pane_dead}' 2>/dev/null)" != 1 ]; do
        [ "$(date +%s)" -le "$end" ] || { fail "$1 did not end on F7"; return 1; }
        sleep 0.1
    done
}

# The source tree: three levels, the sizes around the block size, a hidden
# host file (leading dot), a system file, a read-only file, a long name.
src="$work/send/SRC"
mkdir -p "$src/level1/level2/level3" "$work/send/single"
: >"$src/empty.dat"
head -c 8192 /dev/urandom >"$src/b8192.bin"
head -c 4097 /dev/urandom >"$src/level1/b4097.bin"
head -c 1048576 /dev/urandom >"$src/level1/level2/mega.bin"
echo "deep" >"$src/level1/level2/level3/deep.txt"
echo "hidden" >"$src/.verborgen"
echo "system" >"$src/level1/sys.sys"
setfattr_sys() { python3 -c 'import os,sys; os.setxattr(sys.argv[1], "user.DOSATTRIB", b"0x4")' "$1"; }
setfattr_sys "$src/level1/sys.sys" || fail "cannot mark a system file"
echo "read only" >"$src/readonly.txt"
chmod 444 "$src/readonly.txt"
echo "a long host name" >"$src/level1/A long host name.text"
find "$src" -exec touch -h -d '2021-06-15 10:20:30' {} +

# compare SRC DEST WITH_HIDDEN: every file equal under its DOS name.
compare() {
    python3 - "$1" "$2" "$3" <<'PY'
import os, re, sys
src, dst, with_hidden = sys.argv[1], sys.argv[2], sys.argv[3] == "1"
ok = True
def bad(msg):
    global ok
    ok = False
    print("  " + msg, file=sys.stderr)
def attr(path):
    try:
        v = os.getxattr(path, "user.DOSATTRIB", follow_symlinks=False).rstrip(b"\0")
        return int(v, 16) if v.startswith(b"0x") else int(v or b"0")
    except OSError:
        return 0
def hidden_or_system(path, name):
    return name.startswith(".") or attr(path) & 0x06
short = re.compile(r"^[A-Za-z0-9_$~!#%&'@^`{}()-]{1,8}(\.[A-Za-z0-9_$~!#%&'@^`{}()-]{1,3})?$")
received = set()
for root, dirs, files in os.walk(src):
    rel = os.path.relpath(root, src)
    droot = dst if rel == "." else os.path.join(dst, *[p.upper() for p in rel.split(os.sep)])
    for name in files:
        s = os.path.join(root, name)
        data = open(s, "rb").read()
        want_hidden = hidden_or_system(s, name)
        if want_hidden and not with_hidden:
            continue
        if short.match(name):
            d = os.path.join(droot, name.upper())
        else:
            cands = [os.path.join(droot, n) for n in (os.listdir(droot) if os.path.isdir(droot) else [])
                     if "~" in n and open(os.path.join(droot, n), "rb").read() == data]
            if len(cands) != 1:
                bad("%s: no single alias copy in %s" % (s, droot)); continue
            d = cands[0]
        if not os.path.isfile(d):
            bad("%s missing as %s" % (s, d)); continue
        received.add(os.path.realpath(d))
        if open(d, "rb").read() != data:
            bad("%s differs" % d)
        if abs(os.stat(d).st_mtime - os.stat(s).st_mtime) > 2:
            bad("%s: time %d, source %d" % (d, os.stat(d).st_mtime, os.stat(s).st_mtime))
        sa, da = attr(s) | (0x02 if name.startswith(".") else 0), attr(d)
        if (sa & 0x06) != (da & 0x06):
            bad("%s: attributes %#x, source %#x" % (d, da, sa))
        if not os.stat(d).st_mode & 0o200:
            bad("%s is read-only" % d)
for root, dirs, files in os.walk(dst):
    for name in files:
        if os.path.realpath(os.path.join(root, name)) not in received:
            bad("unexpected %s" % os.path.join(root, name))
sys.exit(0 if ok else 1)
PY
}

# 1. The tree with hidden and system files, from the command line; 2. the
# same without /HI: the hidden and the system file stay behind.
for n in 1 2; do
    if [ "$n" = 1 ]; then hidden=(/HI) what="tree with /HI"; else hidden=() what="tree without /HI"; fi
    mkdir -p "$work/recv$n"
    start "recv$n" "$work/recv$n" --cable="$cable-$n" /O
    wait_for "recv$n" "Druk <Esc> om programma af te breken" || fail "receiver $n did not start"
    start "send$n" "$work/send" --cable="$cable-$n" /Z -S "${hidden[@]}" 'SRC\'
    if wait_for "send$n" "Hoofdmenu" 240; then
        compare "$src" "$work/recv$n" $((2 - n)) || fail "$what"
    else
        fail "$what did not finish"
    fi
done

# 3. Through the main menu and the dialog: one file under a new name.
mkdir -p "$work/recv3"
start recv3 "$work/recv3" --cable="$cable-3" /O
wait_for recv3 "Druk <Esc> om programma af te breken" || fail "receiver 3 did not start"
start send3 "$work/send" --cable="$cable-3"
if wait_for send3 "Hoofdmenu"; then
    t send-keys -t send3 1
    answer() { wait_for send3 "$1" && { [ -z "$2" ] || t send-keys -t send3 -l "$2"; } && t send-keys -t send3 Enter; }
    answer "Van welke dir" 'src\level1'
    answer "Filenaam" "b4097.bin"
    answer "Naar welke dir" ""
    answer "Toekomstige filenaam" "nieuw.bin"
    if wait_for send3 "Hoofdmenu" 60; then
        cmp -s "$src/level1/b4097.bin" "$work/recv3/NIEUW.BIN" || fail "dialog: NIEUW.BIN is not the file sent"
        [ "$(ls "$work/recv3")" = "NIEUW.BIN" ] || fail "dialog: receiver holds $(ls "$work/recv3")"
    else
        fail "dialog transfer did not finish"
    fi
else
    fail "no main menu for the dialog"
fi

# 4. Questions: a directory declined at the confirmation is neither made nor
#    entered; COMMAND.COM in the root of the source drive is sent only on "j".
mkdir -p "$work/recv5"
echo "interpreter" >"$work/send/COMMAND.COM"
start recv5 "$work/recv5" --cable="$cable-5" /O
wait_for recv5 "Druk <Esc> om programma af te breken" || fail "receiver 5 did not start"
start send5 "$work/send" --cable="$cable-5" /Z /S /B 'SRC\'
if wait_for send5 'Ok om directory "LEVEL1"aan te maken? j' 60; then
    t send-keys -t send5 n
    if wait_for send5 "Hoofdmenu" 60; then
        [ -e "$work/recv5/LEVEL1" ] && fail "confirmation: the declined directory was made"
        [ -f "$work/recv5/B8192.BIN" ] || fail "confirmation: the walk did not go on after the directory"
    else
        fail "confirmation: the transfer did not finish"
    fi
else
    fail "confirmation: no question"
fi
quit send5
for answer in Enter j; do
    start "cmd-$answer" "$work/send" --cable="$cable-5" /Z COMMAND.COM
    if wait_for "cmd-$answer" 'Zeker weten om "C:\COMMAND.COM" te verzenden (j/n)? n' 30; then
        t send-keys -t "cmd-$answer" "$answer"
        wait_for "cmd-$answer" "Hoofdmenu" 30 || fail "system file: no end after $answer"
    else
        fail "system file: no question"
    fi
    if [ "$answer" = Enter ]; then
        [ -e "$work/recv5/COMMAND.COM" ] && fail "system file: sent although declined"
    else
        cmp -s "$work/send/COMMAND.COM" "$work/recv5/COMMAND.COM" || fail "system file: not sent after j"
    fi
    quit "cmd-$answer"
done

e2e_end
