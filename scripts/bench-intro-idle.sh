#!/bin/sh
# What the intro itself costs while it waits: the real program in an 80x25 tmux session, left
# alone at its main menu and then at the department marks of form page one (both are busy poll
# loops that redraw on every pass), with its processor time read from /proc (goal: under 1% of one
# core) and its peak memory (goal: under 8 MiB).
#   scripts/bench-intro-idle.sh [build-dir]      IDLE_SECONDS=5 by default
set -eu
build=$(cd "${1:-build-bench}" && pwd)
seconds=${IDLE_SECONDS:-5}

if ! command -v tmux >/dev/null 2>&1; then
  echo "bench-intro-idle: tmux is not installed; skipped"
  exit 0
fi

work=$(mktemp -d /tmp/quorl-intro-idle-XXXXXX)
socket="$work/tmux.sock"
cleanup() {
  tmux -S "$socket" kill-server 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

cp "$build"/run/part*.dat "$work"/
printf 'set -g status off\nset -g default-shell /bin/sh\n' > "$work/tmux.conf"
tmux -S "$socket" -f "$work/tmux.conf" new-session -d -x 80 -y 25 -c "$work" \
  -e LC_ALL=C.UTF-8 -e COMSPEC="$build/quorl-command" "$build/quorl; sleep 60"

wait_for() {
  for _ in $(seq 250); do
    tmux -S "$socket" capture-pane -p | grep -q "$1" && return 0
    sleep 0.02
  done
  echo "bench-intro-idle: \"$1\" did not appear" >&2
  exit 1
}
wait_for "to activate option"
pid=$(pgrep -n -f "^$build/quorl\$")
hz=$(getconf CLK_TCK)
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$pid/stat"; }
measure() {
  sleep 1
  start=$(cpu_ticks)
  sleep "$seconds"
  end=$(cpu_ticks)
  awk -v what="$1" -v used="$((end - start))" -v hz="$hz" -v s="$seconds" 'BEGIN {
    printf "idle CPU at %s: %.2f%% of one core over %d s (goal under 1%%)\n", what, 100 * used / hz / s, s }'
}

measure "the main menu"
for key in 6 Enter; do tmux -S "$socket" send-keys "$key"; done
wait_for "when finished"
for key in a Enter b Enter 17 Enter c Enter Space 6; do tmux -S "$socket" send-keys "$key"; done
sleep 0.3
measure "the department marks"
awk '/^VmHWM/ { printf "peak memory of the intro: %.2f MiB (VmHWM; goal under 8 MiB)\n", $2 / 1024 }' \
  "/proc/$pid/status"
