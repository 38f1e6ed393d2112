#!/bin/sh
# Installs what the build and the tests need from Debian's packages when run as root;
# otherwise names the one command that would. `ensure-deps.sh fuzz` adds clang for libFuzzer.
packages="cmake g++ make libgtest-dev libbenchmark-dev tmux python3-pyte"
[ "${1:-}" = fuzz ] && packages="$packages clang libclang-rt-14-dev"
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" = 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq && apt-get install -y -qq $missing >/dev/null || {
    echo "could not install:$missing" >&2; exit 1; }
else
  echo "missing packages:$missing" >&2
  echo "install them with: sudo apt-get install -y$missing" >&2
  exit 1
fi
