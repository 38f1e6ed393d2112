#!/bin/sh
# Installs what the build and the tests need from Debian's packages when run as root;
# otherwise names the one command that would. `ensure-deps.sh run` asks only for what building
# the program takes, `ensure-deps.sh format` only for clang-format, `ensure-deps.sh package` for
# building the Debian package, `ensure-deps.sh fuzz` adds
# clang for libFuzzer, and `ensure-deps.sh web` adds the web page's bridge, font, browser for its
# test, and Node.js where there is no node and npm yet (a machine may have its own Node.js; it is
# then left alone). The tests also check the manual pages (mandoc), and build and check the Debian
# package (dpkg-dev, lintian).
case "${1:-}" in
  run) packages="cmake g++ make" ;;
  format) packages="clang-format" ;;
  package) packages="cmake g++ make dpkg-dev" ;;
  *) packages="cmake g++ make libgtest-dev libbenchmark-dev tmux clang-format python3-pyte mandoc dpkg-dev lintian" ;;
esac
[ "${1:-}" = fuzz ] && packages="$packages clang libclang-rt-14-dev"
if [ "${1:-}" = web ]; then
  packages="$packages websockify fonts-pc chromium"
  command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1 || packages="$packages nodejs npm"
fi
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
