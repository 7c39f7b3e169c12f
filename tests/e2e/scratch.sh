# Shared by the end-to-end scripts and the benchmarks: what a script that
# runs KOPEL programs sets up before the first and cleans after the last.
# scratch_begin NAME [KOPEL]: $kopel (KOPEL as an absolute path; the script
# ends with status 2 when that is not a program), $cable_dir (this user's
# cables, in a directory of the user's own; without KOPEL none), $cable
# (NAME-PID, the start of every cable name the script uses), $work (a
# scratch directory in $TMPDIR), pids=() (processes that the clean-up
# ends), and the clean-up on every way out (INT, TERM and HUP end the
# script with status 130): scratch_cleanup_more first, where the script
# defines it; then the processes in pids end (SIGKILL for any still there
# a moment later), whatever is mounted under $work is unmounted, and $work
# and every cable of the script go.  Record each process in pids in the
# script's own shell, never in a pipeline or a process substitution, whose
# variables are lost.
scratch_begin() {
    local name=$1
    kopel="" cable_dir=""
    if [ $# -gt 1 ]; then
        [ -x "$2" ] || { echo "$(basename "$0"): $2 is not a program" >&2; exit 2; }
        kopel=$(realpath "$2")
        cable_dir=$(dirname "$("$kopel" --cable-path)")
    fi
    cable="$name-$$"
    work=$(mktemp -d "${TMPDIR:-/tmp}/kopel-$name.XXXXXX")
    pids=()
    trap scratch_cleanup EXIT
    trap 'exit 130' INT TERM HUP
}
scratch_cleanup() {
    local p m
    if declare -F scratch_cleanup_more >/dev/null; then scratch_cleanup_more || true; fi
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    # What the programs still hold ends with them.
    sleep 0.2
    for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
    # Only the script's own children can be waited for; the rest are gone.
    for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
    for m in $(awk -v w="$work/" 'index($2, w) == 1 { print $2 }' /proc/self/mounts | sort -r); do
        umount "$m" 2>/dev/null || umount -l "$m" 2>/dev/null || true
    done
    rm -rf "$work"
    if [ -n "$cable_dir" ]; then
        rm -f "$cable_dir/kopel-cable-$cable" "$cable_dir/kopel-cable-$cable."* "$cable_dir/kopel-cable-$cable-"*
    fi
}
