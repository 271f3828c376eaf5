#!/bin/sh
# Makes the README's pictures of the main window without a display: the window
# with the local server's greeting (docs/main-window.png) and a message of a real
# packet being read (docs/reading.png).
#
#   scripts/screenshot.sh [BUILD_DIR]     (default: build)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}
packet="$root/../shared/fixtures/qwk-real/HISPAMSX.QWK"
[ -f "$packet" ] || { echo "screenshot.sh: $packet is missing" >&2; exit 1; }

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja
fi
cmake --build "$build" --target tovrik-screenshot
QT_QPA_PLATFORM=offscreen "$build/bin/tovrik-screenshot" "$root/docs" "$packet" 4001
echo "wrote $root/docs/main-window.png and $root/docs/reading.png"
