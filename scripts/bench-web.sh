#!/bin/sh
# quorl-telnetd's web front against its raw port: connection to complete menu, memory per
# visitor, a thousand visitors coming and going, the first menu's bytes with and without
# compression, and the page's weight on a first load and a reload (the page is built into
# <build-dir>/web for it).
#   scripts/bench-web.sh <build-dir>
{ "$(dirname "$0")/ensure-deps.sh" web && "$(dirname "$0")/build-web.sh" "${1:-build-bench}" >/dev/null; } ||
  echo "bench-web.sh: the page could not be built; its weight is not measured" >&2
exec /usr/bin/python3 "$(dirname "$0")/../bench/web_bench.py" "${1:-build-bench}"
