#!/bin/sh
# Each figure of the intro beside its floor, from one interleaved run (start-up local and as a
# door, the whole walk, bytes per screen change, telnet bursts, memory per session).
#   scripts/bench-floor.sh <build-dir> [rounds]
exec /usr/bin/python3 "$(dirname "$0")/../bench/floor_bench.py" "${1:-build-bench}" ${2:+"$2"}
