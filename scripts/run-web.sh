#!/bin/sh
# Starts the web page on this machine: quorl-telnetd in the run folder (telnet on 127.0.0.1:2323,
# the bridge's sessions on 127.0.0.1:2324) and websockify on 127.0.0.1:8080, which serves the
# page and joins each visitor's WebSocket to a session of its own. Ctrl-C stops both.
#   scripts/run-web.sh <build-dir> <run-dir>
set -eu
build=$(cd "${1:-build}" && pwd)
run=${2:-run}
web_port=${QUORL_WEB_PORT:-8080}

"$(dirname "$0")/prepare-run.sh" "$build" "$run"
cd "$run"
"$build/quorl-telnetd" --listen 127.0.0.1:2323 --raw-listen 127.0.0.1:2324 &
telnetd=$!
trap 'kill $telnetd 2>/dev/null; wait $telnetd 2>/dev/null' EXIT INT TERM
echo "The intro: http://127.0.0.1:$web_port/ (and telnet 127.0.0.1 2323). Ctrl-C stops it."
websockify --web "$build/web" "127.0.0.1:$web_port" 127.0.0.1:2324
