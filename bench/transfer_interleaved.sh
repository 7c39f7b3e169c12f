#!/usr/bin/env bash
# Whole transfers between two KOPEL programs set against the bare nibble
# interlock, as many short ones, each between two short bare runs on the
# same two processors (link_bench bare): where the host changes the
# processors' state within seconds, one long transfer often straddles a
# change that the bare runs before and after it do not show, a short one
# seldom does.  Cycle after cycle, alternately:
#   file   one file of MB megabytes (/Z FILE to /O);
#   tree   50 files of 1 KB in 2 directories (/Z /S to /O);
# each with a batch receiver that has searched for a moment and a batch
# sender with --end-receiver, on a fresh cable, every file checked; each
# cycle on the two processors that are idlest as it begins (or those of
# KOPEL_BENCH_CPUS), its bare runs pinned to the same two.  A
# transfer is timed by the receiving side: from its first file or
# directory (the connection made) to the last file complete (under its
# name).  A cycle whose two bare runs differ by more than 10 % changed
# state and is left out; the others fall into the host's states by their
# bare reference (twice the tenth percentile of all bare runs or more:
# fast).  For each kind and state: the ratio to the bare interlock, min,
# median and max, and the bare rate.
# KOPEL_BENCH_VERBOSE=1 prints every cycle as it ends.
#   usage: bench/transfer_interleaved.sh path/to/kopel path/to/link_bench [cycles] [MB]
#          (default 40 cycles, 2 MB)
set -euo pipefail

usage="usage: transfer_interleaved.sh path/to/kopel path/to/link_bench [cycles] [MB]"
. "$(dirname "$0")/../tests/e2e/scratch.sh"
scratch_begin ilv "${1:?$usage}"
bench=$(realpath "${2:?$usage}")
cycles=${3:-40}
mb=${4:-2}
[ -x "$bench" ] || { echo "transfer_interleaved.sh: $bench is not a program" >&2; exit 1; }
driver=""
# The driver ends its own programs on every way out of it, given the time.
scratch_cleanup_more() {
    if [ -n "$driver" ]; then
        kill "$driver" 2>/dev/null || true
        wait "$driver" 2>/dev/null || true
    fi
}

PYTHONPATH="$(dirname "$0")" python3 - "$kopel" "$bench" "$work" "$cable" "$cycles" "$mb" <<'PY' &
import filecmp, os, shutil, signal, statistics, subprocess, sys, time
from arrivals import is_temporary, receiving_unnamed
from cpu_pair import idle_pair
kopel, bench, work, cable, cycles, mb = sys.argv[1:]
cycles, mb = int(cycles), int(mb)
STEADY_WITHIN, FAST_FROM, BARE_KB = 0.10, 2.0, 256
# A receiver that has searched this long connects within some 50 ms of the
# sender's start (bench/wake_up.sh).
SEARCH = 0.3
null = subprocess.DEVNULL
running = []
def end_all(*_):
    for p in running:
        if p.poll() is None:
            p.kill()
            p.wait()
    sys.exit(1)
signal.signal(signal.SIGTERM, end_all)
def give_up(why):
    print("transfer_interleaved.sh: " + why, file=sys.stderr)
    end_all()

src = os.path.join(work, "send")
os.makedirs(os.path.join(src, "SRC"))
with open(os.path.join(src, "BIG.DAT"), "wb") as f:
    f.write(os.urandom(mb * 1024 * 1024))
for d in range(2):
    os.makedirs(os.path.join(src, "SRC", "D%d" % d))
    for n in range(25):
        with open(os.path.join(src, "SRC", "D%d" % d, "F%02d.DAT" % n), "wb") as f:
            f.write(os.urandom(1024))
KINDS = {"file": (["/Z", "BIG.DAT"], mb * 1024 * 1024, 1),
         "tree": (["/Z", "/S", "SRC\\"], 50 * 1024, 50)}

def bare(cpu_a, cpu_b):
    out = subprocess.run(["taskset", "-c", "%s,%s" % (cpu_a, cpu_b), bench, "bare", str(BARE_KB)],
                         stdin=null, capture_output=True, text=True).stdout.split()
    if len(out) < 2:
        give_up("link_bench bare gave no rate")
    return float(out[1])

def arrived(recv):
    count = 0
    for root, _, files in os.walk(recv):
        count += sum(1 for f in files if not is_temporary(f))
    return count

def transfer(kind, n, cpu_a, cpu_b):
    args, size, count = KINDS[kind]
    recv = os.path.join(work, "recv%d" % n)
    os.makedirs(recv)
    name = "%s-%d" % (cable, n)
    receiver = subprocess.Popen(["taskset", "-c", cpu_a, kopel, "--batch", "--cable=" + name, "/O"],
                                cwd=recv, stdin=null, stdout=null, stderr=null)
    running.append(receiver)
    time.sleep(SEARCH)
    before = bare(cpu_a, cpu_b)
    sender = subprocess.Popen(["taskset", "-c", cpu_b, kopel, "--batch", "--end-receiver", "--cable=" + name] + args,
                              cwd=src, stdin=null, stdout=null, stderr=null)
    running.append(sender)
    t0 = time.monotonic()
    first = None
    while True:
        now = time.monotonic()
        if now - t0 > 300:
            give_up("%s %d did not finish" % (kind, n))
        if first is None:
            if os.listdir(recv) or receiving_unnamed(receiver.pid, recv):
                first = now
            else:
                time.sleep(0.0005)
                continue
        if (os.path.exists(os.path.join(recv, "BIG.DAT")) if kind == "file" else arrived(recv) >= count):
            last = now
            break
        time.sleep(0.001 if kind == "file" else 0.002)
    for p in (sender, receiver):
        try:
            status = p.wait(timeout=30)
        except subprocess.TimeoutExpired:
            give_up("%s %d: a program did not end" % (kind, n))
        if status != 0:
            give_up("%s %d: exit status %d" % (kind, n, status))
    running.clear()
    after = bare(cpu_a, cpu_b)
    if kind == "file":
        same = filecmp.cmp(os.path.join(src, "BIG.DAT"), os.path.join(recv, "BIG.DAT"), shallow=False)
    else:
        tree = os.path.join(src, "SRC")
        same = arrived(recv) == count and all(
            filecmp.cmp(os.path.join(root, f), os.path.join(recv, os.path.relpath(root, tree), f), shallow=False)
            for root, _, files in os.walk(tree) for f in files)
    if not same:
        give_up("%s %d: what arrived differs from what was sent" % (kind, n))
    shutil.rmtree(recv)
    return before, after, size / (last - first), first - t0

rows = []
pairs = set()
for n in range(cycles):
    kind = "file" if n % 2 == 0 else "tree"
    # Other work on a shared machine moves: each cycle on the pair that is
    # idlest right then.
    cpus = idle_pair(0.3)
    pairs.add(cpus)
    rows.append((kind,) + transfer(kind, n, *cpus))
    if os.environ.get("KOPEL_BENCH_VERBOSE"):
        r = rows[-1]
        print("cycle %d, %s on %s and %s: bare %.0f and %.0f bytes/s, transfer %.0f bytes/s (connection %.3f s)"
              % ((n, kind) + cpus + r[1:]), flush=True)

bares = sorted([r[1] for r in rows] + [r[2] for r in rows])
slow_mark = bares[len(bares) // 10]
print("machine: %d processors, load average %s, %d pairs of processors" %
      (os.cpu_count(), " ".join(open("/proc/loadavg").read().split()[:3]), len(pairs)))
steady = [r for r in rows if abs(r[1] - r[2]) <= STEADY_WITHIN * (r[1] + r[2]) / 2]
print("%d cycles (%d MB file, 50 x 1 KB tree alternately), %d changed state between their bare runs"
      % (cycles, mb, len(rows) - len(steady)))
print("connection: median %.3f s from the sender's start (max %.3f s)"
      % (statistics.median(r[4] for r in rows), max(r[4] for r in rows)))
for kind in KINDS:
    for state in ("fast", "slow"):
        picked = [r for r in steady if r[0] == kind and
                  ((r[1] + r[2]) / 2 >= FAST_FROM * slow_mark) == (state == "fast")]
        if not picked:
            print("%s, %s state: no steady cycle" % (kind, state))
            continue
        refs = [(r[1] + r[2]) / 2 for r in picked]
        ratios = [r[3] / ref for r, ref in zip(picked, refs)]
        print("%s, %s state, %d cycles: bare %.0f bytes/s, transfer %.0f bytes/s, ratio min %.3f median %.3f max %.3f"
              % (kind, state, len(picked), statistics.median(refs), statistics.median(r[3] for r in picked),
                 min(ratios), statistics.median(ratios), max(ratios)))
PY
driver=$!
wait "$driver"
