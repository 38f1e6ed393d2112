#!/bin/sh
# Puts the web page together in <build-dir>/web, the folder websockify serves: our page, xterm.js
# and its WebGL renderer from web/node_modules (installed from the lock file when missing or
# older than it), and the PC font from Debian's fonts-pc with its licence.
#   scripts/build-web.sh <build-dir>
set -eu
build=${1:-build}
top=$(cd "$(dirname "$0")/.." && pwd)
web="$top/web"
font=/usr/share/fonts/pc/Px_IBM_VGA9.ttf
font_licence=/usr/share/doc/fonts-pc/copyright

if [ ! -f "$web/node_modules/.package-lock.json" ] ||
   [ "$web/package-lock.json" -nt "$web/node_modules/.package-lock.json" ]; then
  (cd "$web" && npm ci --no-audit --no-fund --loglevel=error)
fi
[ -f "$font" ] || { echo "missing $font (Debian's fonts-pc)" >&2; exit 1; }

out="$build/web"
rm -rf "$out"
mkdir -p "$out/xterm" "$out/fonts"
cp "$web"/page/index.html "$web"/page/quorl.js "$web"/page/quorl.css "$out/"
cp "$web/node_modules/@xterm/xterm/lib/xterm.js" "$web/node_modules/@xterm/xterm/css/xterm.css" \
   "$web/node_modules/@xterm/addon-webgl/lib/addon-webgl.js" "$out/xterm/"
cp "$web/node_modules/@xterm/xterm/LICENSE" "$out/xterm/LICENSE.txt"
cp "$font" "$out/fonts/"
cp "$font_licence" "$out/fonts/LICENSE.txt"
