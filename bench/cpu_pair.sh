# Sourced by the benchmark scripts.  cpu_pair: sets cpu_a and cpu_b to the
# two processors for both sides of a measurement: those named in
# KOPEL_BENCH_CPUS ("3,4"), else the two idlest over one second (other work
# on a shared machine tends to sit on the first ones).
cpu_pair() {
    if [ -n "${KOPEL_BENCH_CPUS:-}" ]; then
        IFS=, read -r cpu_a cpu_b <<<"$KOPEL_BENCH_CPUS"
        return
    fi
    read -r cpu_a cpu_b < <(python3 - <<'PY'
import os, time
def idle():
    out = {}
    for line in open("/proc/stat"):
        f = line.split()
        if f[0].startswith("cpu") and f[0] != "cpu":
            v = list(map(int, f[1:]))
            out[int(f[0][3:])] = (sum(v), v[3] + v[4])
    return out
a = idle(); time.sleep(1); b = idle()
allowed = sorted(os.sched_getaffinity(0))
free = sorted(allowed, key=lambda c: -(b[c][1] - a[c][1]) / max(1, b[c][0] - a[c][0]))
pair = sorted(free[:2]) if len(free) > 1 else [allowed[0], allowed[0]]
print(pair[0], pair[1])
PY
)
}
