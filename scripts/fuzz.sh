#!/usr/bin/env bash
# Builds the fuzz targets of tests/fuzz with clang, libFuzzer and the
# sanitizers into build-fuzz/, and runs each from its seed corpus. A crash, a
# sanitizer report, an input running over 5 s or a process over 2 GB fails.
#
# By default each target runs a small fixed number of inputs from a fresh
# copy of its seeds, as CI does. For long runs:
#   TV_FUZZ_SECONDS=3600 ./scripts/fuzz.sh          # each target for an hour
#   TV_FUZZ_SECONDS=3600 ./scripts/fuzz.sh fuzz_check   # one target
# Long runs keep what they find in build-fuzz/corpus/<target> and go on from
# it next time; failing inputs land in build-fuzz/artifacts/.
# Without clang or libFuzzer's runtime the targets are skipped with a note.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${TV_JOBS:-$(nproc 2>/dev/null || echo 2)}

if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz: clang++ is not installed; the fuzz targets are skipped" >&2
  exit 0
fi
runtime="$(clang++ -print-resource-dir)/lib/linux/libclang_rt.fuzzer-$(uname -m).a"
if [ ! -f "$runtime" ]; then
  echo "fuzz: libFuzzer's runtime ($runtime) is not installed; the fuzz targets are skipped" >&2
  exit 0
fi

build="$root/build-fuzz"
targets=(fuzz_parameter_file fuzz_open_walk_find fuzz_check fuzz_solo_template)
if [ $# -gt 0 ]; then targets=("$@"); fi

cmake -S "$root" -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTV_FUZZ=ON \
  -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O1 -g1" >/dev/null
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

# Inputs per target in a short run: together they take about half a minute.
runs_of() {
  case "$1" in
    fuzz_open_walk_find) echo 500 ;;
    fuzz_check) echo 300 ;;
    *) echo 3000 ;;
  esac
}
seeds_of() {
  case "$1" in
    fuzz_open_walk_find | fuzz_check) echo database ;;
    *) echo "${1#fuzz_}" ;;
  esac
}

mkdir -p "$build/artifacts"
for target in "${targets[@]}"; do
  seeds="$root/tests/fuzz/seeds/$(seeds_of "$target")"
  limits=(-timeout=5 -rss_limit_mb=2048 -artifact_prefix="$build/artifacts/$target-" -print_final_stats=1)
  if [ -n "${TV_FUZZ_SECONDS:-}" ]; then
    corpus="$build/corpus/$target"
    mkdir -p "$corpus"
    "$build/bin/$target" "${limits[@]}" -max_total_time="$TV_FUZZ_SECONDS" "$corpus" "$seeds"
  else
    corpus=$(mktemp -d)
    cp "$seeds"/* "$corpus"/
    status=0
    "$build/bin/$target" "${limits[@]}" -runs="${TV_FUZZ_RUNS:-$(runs_of "$target")}" "$corpus" \
      >"$corpus.log" 2>&1 || status=$?
    grep -E "^$target: |Done [0-9]+ runs" "$corpus.log" || true
    if [ "$status" -ne 0 ]; then
      cat "$corpus.log" >&2
      rm -rf "$corpus" "$corpus.log"
      echo "fuzz: $target failed (status $status)" >&2
      exit 1
    fi
    rm -rf "$corpus" "$corpus.log"
  fi
done
