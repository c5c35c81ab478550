#!/usr/bin/env bash
# Builds the programs into build/bin (or, with --sanitize, build-sanitize/bin).
# With --werror (first), a compiler warning fails the build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"

dir=build
config=(-DCMAKE_BUILD_TYPE=Release)
werror=-DTV_WERROR=OFF
if [ "${1:-}" = "--werror" ]; then
  werror=-DTV_WERROR=ON
  shift
fi
if [ "${1:-}" = "--sanitize" ]; then
  # -O1 is what the sanitizers are meant to run at, and it compiles the test
  # suites in half the time of -O2; -g1 keeps line numbers in their reports.
  dir=build-sanitize
  config=(-DTV_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1")
fi
jobs=${TV_JOBS:-$(nproc 2>/dev/null || echo 2)}
cmake -S "$root" -B "$root/$dir" "${config[@]}" "$werror" >/dev/null
cmake --build "$root/$dir" -j "$jobs"
