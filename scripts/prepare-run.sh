#!/bin/sh
# Makes the folder the program runs in (outside the build, so that saved applications survive a
# rebuild or a clean) and copies the build's pictures there, only where one is missing: a picture
# the user has put there, as .dat or as .com, stays.
#   scripts/prepare-run.sh <build-dir> <run-dir>
set -eu
build=${1:-build}
run=${2:-run}

mkdir -p "$run"
for f in "$build"/run/part*.dat; do
  b=$(basename "$f" .dat)
  [ -e "$run/$b.dat" ] || [ -e "$run/$b.com" ] || cp "$f" "$run/"
done
