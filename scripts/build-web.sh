#!/bin/sh
# Puts the web page together in <build-dir>/web, the folder quorl-telnetd's web front serves:
# our page, xterm.js and its WebGL renderer from web/node_modules (installed from the lock file
# when missing or older than it), and the PC font from Debian's fonts-pc with its licence.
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
