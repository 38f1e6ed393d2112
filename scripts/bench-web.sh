#!/bin/sh
# quorl-telnetd's web front against its raw port: connection to complete menu, memory per
# visitor, a thousand visitors coming and going, the first menu's bytes with and without
# compression.
#   scripts/bench-web.sh <build-dir>
exec /usr/bin/python3 "$(dirname "$0")/../bench/web_bench.py" "${1:-build-bench}"
