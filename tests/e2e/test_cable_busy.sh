#!/usr/bin/env bash
# Two programs hold both ends of a virtual cable; a third one is refused
# with a clear message and exit status 2.  The ends are free again once the
# two have ended.
set -u
. "$(dirname "$0")/tmux_session.sh"
e2e_begin busy "$@"
cable_file="$cable_dir/kopel-cable-$cable"

end_pid() {
    local v
    v=$(od -An -t u4 -j "$1" -N 4 "$cable_file" 2>/dev/null | tr -d ' ')
    echo "${v:-0}"
}

for i in 1 2; do
    (cd "$work" && exec "$kopel" --headless --cable="$cable") &
    pids+=($!)
done
for _ in $(seq 100); do
    [ -f "$cable_file" ] && [ "$(end_pid 16)" != 0 ] && [ "$(end_pid 32)" != 0 ] && break
    sleep 0.05
done
[ "$(end_pid 16)" != 0 ] && [ "$(end_pid 32)" != 0 ] || give_up "the two programs did not take both ends"
[ "$(stat -c %a "$cable_file")" = 600 ] || give_up "cable mode is $(stat -c %a "$cable_file")"

(cd "$work" && "$kopel" --headless --cable="$cable") 2>"$work/err" >/dev/null
status=$?
[ "$status" = 2 ] || give_up "third program: exit status $status"
grep -q "both ends are in use" "$work/err" || give_up "third program said: $(cat "$work/err")"

kill -TERM "${pids[@]}"
wait "${pids[@]}" 2>/dev/null
pids=()
[ "$(end_pid 16)" = 0 ] && [ "$(end_pid 32)" = 0 ] || give_up "ends not freed: $(end_pid 16) $(end_pid 32)"
e2e_end
