#!/bin/sh
# Installs what the build and the tests need from Debian's packages when run as root;
# otherwise names the one command that would. `ensure-deps.sh run` asks only for what building
# the programs takes (libwebsockets for the listener's web front and libssh for its SSH front
# among it), `ensure-deps.sh format` only for clang-format, `ensure-deps.sh package` for building
# the Debian package, `ensure-deps.sh fuzz` adds clang for libFuzzer, `ensure-deps.sh web` adds
# what serving the web page takes (its font, brotli for its compressed copies, and Node.js where
# there is no node and npm yet: a machine may have its own Node.js, which is then left alone),
# and `ensure-deps.sh web-test` also the browser for the page's test. Everything else (the
# tests, the benchmarks) takes the full list, which also checks the manual pages (mandoc), builds
# and checks the Debian package (dpkg-dev, lintian), calls over SSH (OpenSSH's client, plink) and
# runs the README's mail and webhook recipes (jq, msmtp).
build="cmake g++ make pkg-config libwebsockets-dev libssh-dev"
case "${1:-}" in
  run|web) packages="$build" ;;
  format) packages="clang-format" ;;
  package) packages="$build dpkg-dev" ;;
  web-test) packages="$build chromium" ;;
  *) packages="$build libgtest-dev libbenchmark-dev tmux clang-format python3-pyte python3-websockets openssl openssh-client putty-tools mandoc dpkg-dev lintian" ;;
esac
[ "${1:-}" = fuzz ] && packages="$packages clang libclang-rt-14-dev"
# The README's mail and webhook recipes, which the tests run as they stand.
case "${1:-}" in run|web|format|package|web-test) ;; *) packages="$packages jq msmtp" ;; esac
if [ "${1:-}" = web ] || [ "${1:-}" = web-test ]; then
  packages="$packages fonts-pc brotli"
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
