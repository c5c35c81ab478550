#!/usr/bin/env bash
# Cross-builds the Windows programs and tests with MinGW-w64 (build-windows/)
# and runs the tests under Wine. Wine keeps its state in build-windows/wine,
# needs no display, and one wineserver stays up for the whole run (each .exe
# started under Wine would otherwise start and stop a server of its own).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${TV_JOBS:-$(nproc 2>/dev/null || echo 2)}

export WINEPREFIX="$root/build-windows/wine"
export WINEDEBUG=-all
# No Mono or Gecko installer prompts when the prefix is made.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$WINEPREFIX"

bash "$root/scripts/install-deps.sh" --windows
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT
# Making the prefix takes a while once; do it before the test discovery.
wine cmd /c exit >/dev/null 2>&1 || true

bash "$root/scripts/build.sh" --werror --windows
(cd "$root/build-windows" && ctest --output-on-failure -j "$jobs" --timeout 300)
