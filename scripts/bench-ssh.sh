#!/bin/sh
# quorl-telnetd's SSH front against its telnet port: connection to complete menu (key exchange
# included) for one caller and sixty at once, with and without the client's own start and beside
# an SSH floor server; memory per held session.
#   scripts/bench-ssh.sh <build-dir>
exec /usr/bin/python3 "$(dirname "$0")/../bench/ssh_bench.py" "${1:-build-bench}"
