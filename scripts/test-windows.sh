#!/usr/bin/env bash
# Cross-builds the Windows programs and tests with MinGW-w64 (build-windows/)
# and runs the tests under Wine; then the same for 32-bit Windows
# (build-windows32/), whose run keeps to the tests where the processor's word
# size can matter (the platform layer, the file layer's I/O and locks, the
# programs end to end, and the import check), so that it adds little time. Wine keeps its state in build-windows/wine,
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
# On a loaded machine Wine now and then fails to start a test program at all
# ("ShellExecuteEx failed: Internal error"), before any of our code runs; a
# test that fails is therefore run once more, and passes only if that run does.
(cd "$root/build-windows" && ctest --output-on-failure -j "$jobs" --timeout 300 --repeat until-pass:2)

# The 32-bit suite is a selection: only the programs and the test programs
# that hold it are built.
TV_BUILD_TARGETS="tvaudit tvmend tvsolo tvdb test_platform test_console test_file test_programs test_solo test_tvdb" \
  bash "$root/scripts/build.sh" --werror --windows32
i686_tests=${TV_I686_TESTS:-'^(Faults|RegionLocks|Modes/LockFailures|OemNames|WindowsFailures|ConsoleKeys|WindowsImports|ReadAhead|PositionedIo|ShareModes|Flush|IoTest|SharedLockTest|Tvaudit|Tvmend|LostDrive|SampleDatabase|Tvsolo|TvdbCheck)'}
(cd "$root/build-windows32" && ctest --output-on-failure -j "$jobs" --timeout 300 --repeat until-pass:2 -R "$i686_tests")
