#!/usr/bin/env bash
# How long a sender waits for a searching receiver: a batch receiver (/O)
# is started, a batch sender (/Z of one small file, --end-receiver) after
# it has searched for a while, and the time from the sender's start until
# the file has arrived is taken.  How long the receiver has searched sets
# where its port search stands when the sender comes, so the search
# lengths are spread evenly over a range (in a shuffled order) and the
# spread of the times is printed: min, median, max, and each length with
# its time.  Receiver and sender each on a processor of its own.
# KOPEL_WAKE_RECEIVER="--headless" starts the receiver headless instead of
# in batch mode (it is ended once the file is there).
#   usage: bench/wake_up.sh path/to/kopel [rounds] [from] [to]
#          (default 19 rounds, search lengths from 0.1 to 4.5 s)
set -euo pipefail

usage="usage: wake_up.sh path/to/kopel [rounds] [from] [to]"
. "$(dirname "$0")/../tests/e2e/scratch.sh"
scratch_begin wake "${1:?$usage}"
rounds=${2:-19}
from=${3:-0.1}
to=${4:-4.5}
driver=""
# The driver ends its own programs on every way out of it, given the time.
scratch_cleanup_more() {
    if [ -n "$driver" ]; then
        kill "$driver" 2>/dev/null || true
        wait "$driver" 2>/dev/null || true
    fi
}

. "$(dirname "$0")/cpu_pair.sh"
cpu_pair

python3 - "$kopel" "$work" "$cable" "$rounds" "$from" "$to" "$cpu_a" "$cpu_b" <<'PY' &
import os, random, signal, statistics, subprocess, sys, time
kopel, work, cable, rounds, lo, hi, cpu_a, cpu_b = sys.argv[1:]
rounds, lo, hi = int(rounds), float(lo), float(hi)
src = os.path.join(work, "send")
os.makedirs(src)
with open(os.path.join(src, "A.TXT"), "wb") as f:
    f.write(b"wake up\r\n" * 100)
lengths = [lo + (hi - lo) * k / max(1, rounds - 1) for k in range(rounds)]
random.Random(26).shuffle(lengths)
null = subprocess.DEVNULL
receiver_mode = os.environ.get("KOPEL_WAKE_RECEIVER", "--batch").split()
running = []
def end_all(*_):
    for p in running:
        if p.poll() is None:
            p.kill()
            p.wait()
    sys.exit(1)
signal.signal(signal.SIGTERM, end_all)
results = []
for n, length in enumerate(lengths):
    recv = os.path.join(work, "recv%d" % n)
    os.makedirs(recv)
    name = "%s-%d" % (cable, n)
    receiver = subprocess.Popen(["taskset", "-c", cpu_a, kopel] + receiver_mode + ["--cable=" + name, "/O"],
                                cwd=recv, stdin=null, stdout=null, stderr=null)
    running.append(receiver)
    time.sleep(length)
    t0 = time.monotonic()
    sender = subprocess.Popen(["taskset", "-c", cpu_b, kopel, "--batch", "--end-receiver",
                               "--cable=" + name, "/Z", "A.TXT"], cwd=src, stdin=null, stdout=null, stderr=null)
    running.append(sender)
    target = os.path.join(recv, "A.TXT")
    # The file gets its name once it is complete.
    while not os.path.exists(target):
        if time.monotonic() - t0 > 60:
            print("wake_up.sh: no file after 60 s (search length %.2f s)" % length, file=sys.stderr)
            end_all()
        time.sleep(0.0005)
    results.append((length, time.monotonic() - t0))
    for p, limit in ((sender, 30), (receiver, 5)):
        try:
            p.wait(timeout=limit)
        except subprocess.TimeoutExpired:
            p.terminate()
            p.wait()
    running.clear()
times = [t for _, t in results]
print("machine: %d processors, load average %s, pinned to %s and %s" %
      (os.cpu_count(), " ".join(open("/proc/loadavg").read().split()[:3]), cpu_a, cpu_b))
print("receiver: kopel %s /O" % " ".join(receiver_mode))
print("%d rounds, search lengths %.2f-%.2f s: from the sender's start to the file "
      "min %.3f s, median %.3f s, max %.3f s" % (rounds, lo, hi, min(times), statistics.median(times), max(times)))
for length, t in sorted(results):
    print("  searched %5.2f s: %.3f s" % (length, t))
PY
driver=$!
wait "$driver"
