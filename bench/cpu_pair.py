"""The two processors for both sides of a benchmark's measurement: those
named in KOPEL_BENCH_CPUS ("3,4"), else the two idlest over a moment (other
work on a shared machine tends to sit on the first ones).  Run as a
program it prints the two; idle_pair(seconds) returns them as strings."""
import os
import time


def _idle():
    out = {}
    for line in open("/proc/stat"):
        f = line.split()
        if f[0].startswith("cpu") and f[0] != "cpu":
            v = list(map(int, f[1:]))
            out[int(f[0][3:])] = (sum(v), v[3] + v[4])
    return out


def idle_pair(seconds=1.0):
    if os.environ.get("KOPEL_BENCH_CPUS"):
        a, b = os.environ["KOPEL_BENCH_CPUS"].split(",")
        return a, b
    a = _idle()
    time.sleep(seconds)
    b = _idle()
    allowed = sorted(os.sched_getaffinity(0))
    free = sorted(allowed, key=lambda c: -(b[c][1] - a[c][1]) / max(1, b[c][0] - a[c][0]))
    pair = sorted(free[:2]) if len(free) > 1 else [allowed[0], allowed[0]]
    return str(pair[0]), str(pair[1])


if __name__ == "__main__":
    print(*idle_pair())
