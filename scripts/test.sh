#!/usr/bin/env bash
# Builds everything twice (normal, and with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs the whole test suite in both builds,
# then builds the fuzz targets with clang and runs each for a few inputs, and
# at last cross-builds the Windows programs and runs their tests under Wine
# (scripts/test-windows.sh). TV_SKIP_WINDOWS=1 leaves the Windows run out.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${TV_JOBS:-$(nproc 2>/dev/null || echo 2)}
# Many tests spend their time waiting (for another program's lock, a bounded
# wait, a child program under Wine) rather than computing, so the suites run
# twice as many tests at once as there are cores: on 2 cores that takes the
# Release suite from 126 s to 75 s.
test_jobs=$((jobs * 2))

# Everything the suites need: GoogleTest, Python and Node, clang for the
# fuzz targets (the Windows run installs MinGW-w64 and Wine).
bash "$root/scripts/install-deps.sh" build test fuzz

bash "$root/scripts/check-layering.sh"

bash "$root/scripts/build.sh" --werror
(cd "$root/build" && ctest --output-on-failure -j "$test_jobs")

bash "$root/scripts/build.sh" --werror --sanitize
(cd "$root/build-sanitize" && \
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --output-on-failure -j "$test_jobs")

bash "$root/scripts/fuzz.sh"

if [ "${TV_SKIP_WINDOWS:-0}" != "1" ]; then
  bash "$root/scripts/test-windows.sh"
fi
