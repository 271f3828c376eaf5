#!/bin/sh
# Makes the README's pictures of the main window without a display: the window
# with the local server's greeting (docs/main-window.png), a download from the
# tests' BBS in progress, the status window over the terminal
# (docs/download.png), and a message of a real packet being read
# (docs/reading.png).
#
#   scripts/screenshot.sh [BUILD_DIR]     (default: build)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}
packet="$root/tests/fixtures/qwk-real/HISPAMSX.QWK"
[ -f "$packet" ] || { echo "screenshot.sh: $packet is missing" >&2; exit 1; }

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja
fi
# The BBS is built with the tests (or the benchmarks); its sender is lrzsz's sz.
cmake --build "$build" --target tovrik-screenshot tovrik-test-bbs
QT_QPA_PLATFORM=offscreen "$build/bin/tovrik-screenshot" "$root/docs" "$packet" 4001 "$build/bin/tovrik-test-bbs"
echo "wrote $root/docs/main-window.png, $root/docs/download.png and $root/docs/reading.png"
