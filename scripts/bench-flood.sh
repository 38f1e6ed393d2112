#!/bin/sh
# What a caller flooding the door over TCP costs it, and how soon its hang-up is seen.
#   scripts/bench-flood.sh <build-dir> [seconds]
exec /usr/bin/python3 "$(dirname "$0")/../bench/flood_bench.py" "${1:-build-bench}" ${2:+"$2"}
