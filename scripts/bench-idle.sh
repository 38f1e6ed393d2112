#!/bin/sh
# What the console costs while it waits for a key: the console demo sits at its menu poll loop
# (the labels rewritten on every poll, as in the intro's menu) in an 80x25 tmux session, and we
# read its processor time from /proc over some seconds (goal: under 1% of one core) and its peak
# memory from /usr/bin/time -v (goal: under 8 MiB).
#   scripts/bench-idle.sh [build-dir]      IDLE_SECONDS=5 by default
set -eu
build=${1:-build-bench}
seconds=${IDLE_SECONDS:-5}
root=$(cd "$(dirname "$0")/.." && pwd)

if ! command -v tmux >/dev/null 2>&1; then
  echo "bench-idle: tmux is not installed; skipped"
  exit 0
fi

# The demo is a test driver: a benchmark build without tests builds it in a folder of its own.
demo="$build/tests/console_demo"
if [ ! -x "$demo" ]; then
  demo_build="$build/idle-demo"
  cmake -S "$root" -B "$demo_build" -DCMAKE_BUILD_TYPE=Release -DQUORL_BENCH=OFF >/dev/null
  cmake --build "$demo_build" --target console_demo -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
  demo="$demo_build/tests/console_demo"
fi
demo=$(cd "$(dirname "$demo")" && pwd)/$(basename "$demo")

work=$(mktemp -d /tmp/quorl-idle-XXXXXX)
socket="$work/tmux.sock"
cleanup() {
  tmux -S "$socket" kill-server 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

printf 'set -g status off\nset -g default-shell /bin/sh\n' > "$work/tmux.conf"
timer=""
[ -x /usr/bin/time ] && timer="/usr/bin/time -v -o $work/time.txt"
tmux -S "$socket" -f "$work/tmux.conf" new-session -d -x 80 -y 25 -c "$work" \
  -e LC_ALL=C.UTF-8 -e QUORL_DEMO_PIDFILE="$work/pid" "$timer $demo idle; sleep 60"

# Wait for the demo to draw its screen.
for _ in $(seq 250); do
  tmux -S "$socket" capture-pane -p | grep -q "Press a key" && break
  sleep 0.02
done
pid=$(cat "$work/pid")
ticks_per_second=$(getconf CLK_TCK)

cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$pid/stat"; }

sleep 1
start=$(cpu_ticks)
sleep "$seconds"
end=$(cpu_ticks)
hwm=$(awk '/^VmHWM/ { print $2 }' "/proc/$pid/status")

# Move the highlight a few times, then leave, so that /usr/bin/time reports the peak.
for key in 6 6 4 q; do tmux -S "$socket" send-keys "$key"; sleep 0.05; done
for _ in $(seq 100); do [ -s "$work/time.txt" ] && break; sleep 0.05; done

awk -v used="$((end - start))" -v hz="$ticks_per_second" -v s="$seconds" 'BEGIN {
  printf "idle CPU: %.2f%% of one core over %d s (goal under 1%%)\n", 100 * used / hz / s, s }'
if [ -s "$work/time.txt" ]; then
  awk -F: '/Maximum resident set size/ {
    printf "peak memory: %.2f MiB (/usr/bin/time -v; goal under 8 MiB)\n", $2 / 1024 }' \
    "$work/time.txt"
else
  awk -v kb="$hwm" 'BEGIN { printf "peak memory: %.2f MiB (VmHWM; goal under 8 MiB)\n", kb / 1024 }'
fi
