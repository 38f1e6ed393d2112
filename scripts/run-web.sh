#!/bin/sh
# Starts the web page on this machine: quorl-telnetd in the run folder, with telnet on
# 127.0.0.1:2323 (QUORL_TELNET_PORT) and the page and its visitors on 127.0.0.1:8080 (QUORL_WEB_PORT),
# the page's files from <build-dir>/web. Ctrl-C stops it.
#   scripts/run-web.sh <build-dir> <run-dir>
set -eu
build=$(cd "${1:-build}" && pwd)
run=${2:-run}
web_port=${QUORL_WEB_PORT:-8080}
telnet_port=${QUORL_TELNET_PORT:-2323}

"$(dirname "$0")/prepare-run.sh" "$build" "$run"
cd "$run"
echo "The intro: http://127.0.0.1:$web_port/ (and telnet 127.0.0.1 $telnet_port). Ctrl-C stops it."
# On a terminal the listener runs as a job of its own in the foreground, so that Ctrl-C reaches
# it alone: it stops cleanly with status 0, and make, which never sees the signal, ends as well.
[ -t 0 ] && set -m
status=0
"$build/quorl-telnetd" --listen "127.0.0.1:$telnet_port" --web "127.0.0.1:$web_port" \
  --web-root "$build/web" || status=$?
exit $status
