# Sourced by the benchmark scripts.  cpu_pair: sets cpu_a and cpu_b to the
# two processors for both sides of a measurement (bench/cpu_pair.py: those
# named in KOPEL_BENCH_CPUS, "3,4", else the two idlest over one second).
cpu_pair() {
    read -r cpu_a cpu_b < <(python3 "$(dirname "${BASH_SOURCE[0]}")/cpu_pair.py")
}
