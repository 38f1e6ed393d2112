#!/bin/sh
# Remakes the README's pictures from the program itself, so that they never drift from it:
#   docs/menu.png      the main menu: the console's own grid as a page of cells in the PC font
#                      (the test build's screen_page), photographed by headless Chromium
#   docs/web-page.png  the web page, as the browser test leaves its screenshot
#   scripts/screenshots.sh <test-build-dir>
set -eu
build=${1:-build-test}
top=$(cd "$(dirname "$0")/.." && pwd)
font=/usr/share/fonts/pc/Px_IBM_VGA9.ttf
[ -f "$font" ] || { echo "missing $font (Debian's fonts-pc)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$top/docs"

# Chromium's sandbox cannot start as root; anyone else keeps it.
sandbox=""
[ "$(id -u)" = 0 ] && sandbox="--no-sandbox"

# Shoots page $1 at twice the VGA's 720x400, waiting for the font to load.
shoot() {
  chromium --headless $sandbox --disable-gpu --no-first-run --disable-background-networking \
    --disable-component-update --disable-sync --user-data-dir="$work/profile" --hide-scrollbars \
    --force-device-scale-factor=2 --window-size=720,400 --virtual-time-budget=3000 --screenshot="$2" "file://$1" \
    >"$work/chromium.log" 2>&1 || { cat "$work/chromium.log" >&2; exit 1; }
}

"$build/tests/screen_page" "file://$font" >"$work/menu.html"
shoot "$work/menu.html" "$work/menu.png"
cp "$work/menu.png" "$top/docs/menu.png"
echo "docs/menu.png"

(cd "$build" && ctest -R '^web_page$' --output-on-failure >"$work/web.log" 2>&1) ||
  { cat "$work/web.log" >&2; exit 1; }
[ -f "$build/web-test/page.png" ] || { echo "the browser test left no screenshot" >&2; exit 1; }
cp "$build/web-test/page.png" "$top/docs/web-page.png"
echo "docs/web-page.png"
