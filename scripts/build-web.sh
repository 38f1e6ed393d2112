#!/bin/sh
# Puts the web page together in <build-dir>/web, the folder quorl-telnetd's web front serves:
# our page, xterm.js and its WebGL renderer from web/node_modules (installed from the lock file
# when missing or older than it), and the PC font from Debian's fonts-pc with its licence.
# The files the page loads are named with a hash of their content, so that browsers may keep
# them for good (the front says so for such names), and index.html names them; each text file
# and the font get a gzip copy and a brotli one beside them, which the front sends to browsers
# that take them.
# `build-web.sh <build-dir> test` also installs the page test's puppeteer-core; without it only
# what the page itself needs is installed.
#   scripts/build-web.sh <build-dir> [test]
set -eu
build=${1:-build}
mode=${2:-serve}
top=$(cd "$(dirname "$0")/.." && pwd)
web="$top/web"
font=/usr/share/fonts/pc/Px_IBM_VGA9.ttf
font_licence=/usr/share/doc/fonts-pc/copyright

stamp="$web/node_modules/.package-lock.json"
if [ ! -f "$stamp" ] || [ "$web/package-lock.json" -nt "$stamp" ] ||
   { [ "$mode" = test ] && [ ! -d "$web/node_modules/puppeteer-core" ]; }; then
  if [ "$mode" = test ]; then
    (cd "$web" && npm ci --no-audit --no-fund --loglevel=error)
  else
    (cd "$web" && npm ci --omit=dev --no-audit --no-fund --loglevel=error)
  fi
fi
[ -f "$font" ] || { echo "missing $font (Debian's fonts-pc)" >&2; exit 1; }

out="$build/web"
rm -rf "$out"
mkdir -p "$out/xterm" "$out/fonts"
cp "$web"/page/index.html "$web"/page/quorl.js "$web"/page/quorl.css "$web"/page/favicon.png \
   "$web"/page/preview.png "$out/"
cp "$web/node_modules/@xterm/xterm/lib/xterm.js" "$web/node_modules/@xterm/xterm/css/xterm.css" \
   "$web/node_modules/@xterm/addon-webgl/lib/addon-webgl.js" "$out/xterm/"
cp "$web/node_modules/@xterm/xterm/LICENSE" "$out/xterm/LICENSE.txt"
cp "$font" "$out/fonts/"
cp "$font_licence" "$out/fonts/LICENSE.txt"

# name.ext -> name.HASH.ext, in place; prints the new name relative to $out.
hashed() {
  f="$out/$1"
  h=$(sha256sum "$f" | cut -c1-12)
  new="${1%.*}.$h.${1##*.}"
  mv "$f" "$out/$new"
  echo "$new"
}
# Replaces each reference to $2 with $3 in the file $1.
refer() {
  sed -i "s|\"$2\"|\"$3\"|g" "$out/$1"
}
font_name=$(hashed fonts/Px_IBM_VGA9.ttf)
refer quorl.css fonts/Px_IBM_VGA9.ttf "$font_name"
for f in quorl.css quorl.js favicon.png xterm/xterm.css xterm/xterm.js xterm/addon-webgl.js; do
  refer index.html "$f" "$(hashed "$f")"
done
grep -q "fonts/Px_IBM_VGA9\.[0-9a-f]*\.ttf" "$out"/quorl.*.css ||
  { echo "build-web.sh: quorl.css no longer names fonts/Px_IBM_VGA9.ttf" >&2; exit 1; }

find "$out" -type f \( -name '*.html' -o -name '*.js' -o -name '*.css' -o -name '*.txt' \
  -o -name '*.ttf' \) | while read -r f; do
  gzip -9 -n -k -f "$f"
  if command -v brotli >/dev/null 2>&1; then brotli -q 11 -k -f "$f"; fi
done
