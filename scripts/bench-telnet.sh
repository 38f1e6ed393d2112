#!/bin/sh
# quorl-telnetd's figures: connection to complete menu screen on loopback, memory per session.
#   scripts/bench-telnet.sh <build-dir>
exec /usr/bin/python3 "$(dirname "$0")/../bench/telnet_bench.py" "${1:-build-bench}"
