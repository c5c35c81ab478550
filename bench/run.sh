#!/usr/bin/env bash
# The whole benchmark from a clean clone: installs what is missing, builds,
# then runs tv_bench (us beside SQLite and LMDB at 10,000, 100,000 and
# 1,000,000 records) and programs.sh (the programs beside cat, tvdb load,
# check and rebuild) in DIRECTORY (default /tmp/tv_bench), which needs some
# 5 GB of free space. Extra arguments go to tv_bench.
#
#   bench/run.sh [DIRECTORY [TV_BENCH_OPTIONS...]]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-/tmp/tv_bench}
shift || true
bash "$root/scripts/install-deps.sh" build bench
bash "$root/scripts/build.sh"
mkdir -p "$dir/isam" "$dir/programs"
"$root/build/bin/tv_bench" "$@" "$dir/isam"
bash "$root/bench/programs.sh" "$dir/programs"
