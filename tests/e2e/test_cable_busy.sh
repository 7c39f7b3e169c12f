#!/usr/bin/env bash
# Two programs hold both ends of a virtual cable; a third one is refused
# with a clear message and exit status 2.  The ends are free again once the
# two have ended.
set -u
kopel=$(realpath "${1:?path to kopel}")
# This user's cables lie in a directory of the user's own.
cable_dir=$(dirname "$("$kopel" --cable-path)")
name="e2e-busy-$$"
cable="$cable_dir/kopel-cable-$name"
work=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$work" "$cable"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

end_pid() {
    local v
    v=$(od -An -t u4 -j "$1" -N 4 "$cable" 2>/dev/null | tr -d ' ')
    echo "${v:-0}"
}

for i in 1 2; do
    (cd "$work" && exec "$kopel" --headless --cable="$name") &
    pids+=($!)
done
for _ in $(seq 100); do
    [ -f "$cable" ] && [ "$(end_pid 16)" != 0 ] && [ "$(end_pid 32)" != 0 ] && break
    sleep 0.05
done
[ "$(end_pid 16)" != 0 ] && [ "$(end_pid 32)" != 0 ] || fail "the two programs did not take both ends"
[ "$(stat -c %a "$cable")" = 600 ] || fail "cable mode is $(stat -c %a "$cable")"

(cd "$work" && "$kopel" --headless --cable="$name") 2>"$work/err" >/dev/null
status=$?
[ "$status" = 2 ] || fail "third program: exit status $status"
grep -q "both ends are in use" "$work/err" || fail "third program said: $(cat "$work/err")"

kill -TERM "${pids[@]}"
wait "${pids[@]}" 2>/dev/null
pids=()
[ "$(end_pid 16)" = 0 ] && [ "$(end_pid 32)" = 0 ] || fail "ends not freed: $(end_pid 16) $(end_pid 32)"
echo "ok"
