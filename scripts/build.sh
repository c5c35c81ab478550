#!/usr/bin/env bash
# Builds the programs into build/bin (or, with --sanitize, build-sanitize/bin).
# With --werror (first), a compiler warning fails the build. With --windows,
# cross-builds the Windows programs (.exe) and tests into build-windows/bin
# with MinGW-w64, and with --windows32 the 32-bit ones into build-windows32/bin;
# scripts/test-windows.sh runs the tests under Wine. With --programs, only
# the programs, without the test suite, so that nothing but the compiler and
# CMake need be installed (scripts/demo.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

dir=build
config=(-DCMAKE_BUILD_TYPE=Release)
werror=-DTV_WERROR=OFF
if [ "${1:-}" = "--werror" ]; then
  werror=-DTV_WERROR=ON
  shift
fi
deps=(build test)
tests=-DTV_BUILD_TESTS=ON
if [ "${1:-}" = "--programs" ]; then
  deps=(build)
  tests=-DTV_BUILD_TESTS=OFF
elif [ "${1:-}" = "--windows" ]; then
  dir=build-windows
  deps=(build test windows)
  config=(-DCMAKE_BUILD_TYPE=Release "-DCMAKE_TOOLCHAIN_FILE=$root/cmake/mingw-w64-x86_64.cmake")
elif [ "${1:-}" = "--windows32" ]; then
  dir=build-windows32
  deps=(build test windows)
  config=(-DCMAKE_BUILD_TYPE=Release "-DCMAKE_TOOLCHAIN_FILE=$root/cmake/mingw-w64-i686.cmake")
elif [ "${1:-}" = "--sanitize" ]; then
  # -O1 is what the sanitizers are meant to run at, and it compiles the test
  # suites in half the time of -O2; -g1 keeps line numbers in their reports.
  dir=build-sanitize
  config=(-DTV_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1")
fi
bash "$root/scripts/install-deps.sh" "${deps[@]}"
jobs=${TV_JOBS:-$(nproc 2>/dev/null || echo 2)}
cmake -S "$root" -B "$root/$dir" "${config[@]}" "$werror" "$tests" >/dev/null
# TV_BUILD_TARGETS (space-separated) builds only those targets, for a run
# that needs only some of the test programs.
targets=()
for target in ${TV_BUILD_TARGETS:-}; do targets+=(--target "$target"); done
cmake --build "$root/$dir" -j "$jobs" "${targets[@]}"
