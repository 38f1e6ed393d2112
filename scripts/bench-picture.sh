#!/bin/sh
# What showing a huge picture costs our command interpreter: a 3 GiB sparse file with its
# end-of-file mark near the start (only the bytes before the mark are read), and the same file
# without a mark (all of it is copied to the screen, here /dev/null), each with a SAUCE record at
# its tail. Prints the time and the peak memory of each run (/usr/bin/time -v).
#   scripts/bench-picture.sh [build-dir]      PICTURE_GIB=3 by default
set -eu
build=$(cd "${1:-build-bench}" && pwd)
gib=${PICTURE_GIB:-3}

if [ ! -x /usr/bin/time ]; then
  echo "bench-picture: /usr/bin/time is not installed; skipped"
  exit 0
fi

work=$(mktemp -d /tmp/quorl-picture-XXXXXX)
trap 'rm -rf "$work"' EXIT INT TERM

sauce() { printf 'SAUCE00%121s' ''; }
size=$((gib * 1024 * 1024 * 1024))
printf 'HEAD\032' > "$work/marked.com"
printf 'HEAD' > "$work/plain.com"
for f in marked plain; do
  truncate -s $((size - 128)) "$work/$f.com"
  sauce >> "$work/$f.com"
done

for f in marked plain; do
  (cd "$work" && /usr/bin/time -v -o "$work/time.txt" "$build/quorl-command" /C "$f.com" >/dev/null)
  awk -F': ' -v what="$f" -v gib="$gib" '
    /Elapsed \(wall clock\)/ { t = $2 }
    /Maximum resident set size/ { m = $2 / 1024 }
    END {
      label = what == "marked" ? "mark after 5 bytes" : "no mark, all streamed"
      printf "picture of %d GiB (%s): %s (m:ss) elapsed, peak memory %.1f MiB\n", gib, label, t, m }' \
    "$work/time.txt"
done
