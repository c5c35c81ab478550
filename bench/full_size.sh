#!/usr/bin/env bash
# The growth of each cost up to the format's full size: for each size, a data
# file of 512-byte records with two indexes (tv_bench's layout: a unique
# 6-byte key and an 8-byte group with duplicates, 1024-byte nodes) loaded with
# `tvdb load`, then `tvdb check`, `tvdb rebuild`, `tvdb repair`, physical
# walks (exclusive and shared, beside a plain read of the data file) and
# random finds (exclusive and shared, beside LMDB in one read transaction),
# each with its wall-clock time and peak memory.
#
#   bench/full_size.sh [DIRECTORY]   (default /tmp/tv_full_size; the largest
#                                     size needs some 9 GB there)
#
# TV_FULL_SIZES (default "10000 100000 1000000 4000000": the file layer
# bounds a file at 2^31 - 1 bytes, some 4,190,000 such records) and
# TV_FULL_ROUNDS (default 3) set the sizes and the rounds of walks and
# finds. The programs come from build/bin (or TV_BENCH_BIN).
#
# The Inventory file cannot be used at the largest size: its key is a
# six-digit item number, so a sound Inventory file with its unique index
# holds at most 1,000,000 records (bench/programs.sh times the Inventory
# programs up to that size).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${TV_BENCH_BIN:-$root/build/bin}
base=${1:-/tmp/tv_full_size}
sizes=${TV_FULL_SIZES:-10000 100000 1000000 4000000}
rounds=${TV_FULL_ROUNDS:-3}
for program in tv_finds tvdb; do
  [ -x "$bin/$program" ] || { echo "full_size.sh: $bin/$program is missing; build first" >&2; exit 1; }
done

# Runs a command with standard input from /dev/null and its output thrown
# away; prints "SECONDS PEAK_RSS_MB PEAK_ANON_MB": the peak resident set
# (which counts the pages of mapped files the program touched) and the peak
# of its anonymous memory (heap and stack), sampled every 20 ms.
measure() {
  local start end pid peak_anon=0 anon
  start=$(date +%s%N)
  /usr/bin/time -f '%M' -o .rss "$@" </dev/null >/dev/null 2>.stderr &
  pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    for child in $(pgrep -P "$pid" 2>/dev/null); do
      anon=$(awk '/^RssAnon:/ { print $2 }' "/proc/$child/status" 2>/dev/null || echo 0)
      [ -n "$anon" ] && ((anon > peak_anon)) && peak_anon=$anon
    done
    sleep 0.02
  done
  if ! wait "$pid"; then
    echo "full_size.sh: '$*' failed:" >&2
    cat .stderr >&2
    exit 1
  fi
  end=$(date +%s%N)
  awk -v ns=$((end - start)) -v rss="$(tail -1 .rss)" -v anon="$peak_anon" \
    'BEGIN { printf "%8.3f s %7.0f MB %7.0f MB", ns / 1e9, rss / 1024, anon / 1024 }'
}

echo "=== the format's full size; load average $(cut -d' ' -f1-3 /proc/loadavg) ==="
echo "                                  time    peak RSS  peak anon"
for n in $sizes; do
  dir=$base/$n
  rm -rf "$dir"
  mkdir -p "$dir"
  cd "$dir"
  "$bin/tv_finds" --prepare "$n" . >/dev/null
  cp BENCHX.P 'ZK$.P'
  "$bin/tvdb" create --force >/dev/null
  echo "--- $n records ($(du -m records.raw | cut -f1) MB of records; load average $(cut -d' ' -f1 /proc/loadavg))"
  printf '  %-28s %s\n' "tvdb load 0" "$(measure "$bin/tvdb" load 0 records.raw)"
  printf '  %-28s %s\n' "tvdb check" "$(measure "$bin/tvdb" check)"
  printf '  %-28s %s\n' "tvdb rebuild 0" "$(measure "$bin/tvdb" rebuild 0)"
  printf '  %-28s %s\n' "tvdb repair --force 0" "$(measure "$bin/tvdb" repair --force 0)"
  rm -f records.raw ./*.bak
  "$bin/tv_finds" --walks --rounds "$rounds" "$n" . | sed -n '/system/,$p' | sed 's/^/  /'
  "$bin/tv_finds" --rounds "$rounds" "$n" . | sed -n '/system/,$p' | sed 's/^/  /'
  rm -f finds.lmdb finds.lmdb-lock
done
