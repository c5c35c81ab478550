#!/usr/bin/env bash
# Times the programs end to end on a database of sound Inventory records:
# tvaudit I and tvmend I (files exclusive, then shared) beside `cat` of the
# data file, and tvdb load, check and rebuild, the load beside SQLite's
# .import of the same records into a table with the same two indexes and
# beside LMDB's load of them in one transaction (tv_bench --lmdb-import).
#
#   bench/programs.sh [DIRECTORY]      (default /tmp/tv_bench_programs)
#
# TV_BENCH_RECORDS (default 1000000, at most 1000000) and TV_BENCH_ROUNDS
# (default 5) set the size and the rounds; the programs come from build/bin
# (or TV_BENCH_BIN). TV_BENCH_LOADS_ONLY=1 stops after the loads.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${TV_BENCH_BIN:-$root/build/bin}
dir=${1:-/tmp/tv_bench_programs}
records=${TV_BENCH_RECORDS:-1000000}
rounds=${TV_BENCH_ROUNDS:-5}
for program in tv_bench tvaudit tvmend tvdb; do
  [ -x "$bin/$program" ] || { echo "programs.sh: $bin/$program is missing; build first" >&2; exit 1; }
done
command -v sqlite3 >/dev/null || { echo "programs.sh: the sqlite3 shell is missing (apt-get install sqlite3)" >&2; exit 1; }
mkdir -p "$dir"
cd "$dir"

# The Inventory file of the sample layout with its two indexes (item number,
# description with duplicates), 1024-byte nodes and 64 node buffers; $1 is
# the file mode: 0 exclusive, 1 shared.
parameters() {
  cat <<EOF
64 2 8 2
0 CONTROL.DAT 64 512 $1 0 CONTROL STORE
1 INVENT.DAT 512 4096 $1 2 INVENTORY ITEMS
2 INVENT.IDX 6 0 0 1 2048 $1 0 32 1 ITEMNUMBER
  0 6 0
3 29 0 1 1 32 1 DESCRIPTION
  7 25 2
EOF
}
parameters 0 > exclusive.P
parameters 1 > shared.P
"$bin/tv_bench" --inventory "$records" records.raw records.csv

# Runs a command with standard input from /dev/null and its output thrown
# away; prints its wall-clock seconds. A failing command stops the script.
seconds() {
  local start end
  start=$(date +%s%N)
  if ! "$@" </dev/null >/dev/null 2>"$dir/.stderr"; then
    echo "programs.sh: '$*' failed:" >&2
    cat "$dir/.stderr" >&2
    exit 1
  fi
  end=$(date +%s%N)
  awk -v ns=$((end - start)) 'BEGIN { printf "%.4f", ns / 1e9 }'
}
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
spread() { printf '%s\n' "$@" | sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%s .. %s", lo, hi }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", (b > 0) ? a / b : 0 }'; }

fresh_files() {
  cp exclusive.P 'ZK$.P'
  "$bin/tvdb" create --force >/dev/null
}
import_sqlite() {
  rm -f inventory.sqlite
  sqlite3 inventory.sqlite "CREATE TABLE inv(item TEXT, description TEXT, upc TEXT, department TEXT,
      flags TEXT, price REAL, cost REAL, on_hand REAL, on_order REAL, sold TEXT, received TEXT);
    CREATE UNIQUE INDEX inv_item ON inv(item); CREATE INDEX inv_description ON inv(description);"
  sqlite3 inventory.sqlite ".mode csv" ".import records.csv inv"
}
load_ours() { "$bin/tvdb" load 1 records.raw; }
# LMDB's load of the same raw records in one transaction, by item number and
# by description (duplicates), committed to disk.
import_lmdb() { "$bin/tv_bench" --lmdb-import records.raw inventory.lmdb; }

echo "=== programs on $records Inventory records; $rounds rounds; medians, spread (min .. max) ==="
echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
declare -a load sqlite_import lmdb_import load_ratio lmdb_ratio
loaders=(load_ours import_sqlite import_lmdb)
for ((r = 0; r < rounds; ++r)); do
  fresh_files
  # The three loads in an order that rotates from round to round.
  for ((k = 0; k < 3; ++k)); do
    case $(((k + r) % 3)) in
      0) load+=("$(seconds load_ours)") ;;
      1) sqlite_import+=("$(seconds import_sqlite)") ;;
      2) lmdb_import+=("$(seconds import_lmdb)") ;;
    esac
  done
  load_ratio+=("$(ratio "${sqlite_import[r]}" "${load[r]}")")
  lmdb_ratio+=("$(ratio "${lmdb_import[r]}" "${load[r]}")")
done
rm -f inventory.lmdb inventory.lmdb-lock
printf '%-40s %8s s  (%s)\n' "tvdb load 1" "$(median "${load[@]}")" "$(spread "${load[@]}")"
printf '%-40s %8s s  (%s)\n' "sqlite3 .import, 2 indexes" "$(median "${sqlite_import[@]}")" "$(spread "${sqlite_import[@]}")"
printf '%-40s %8s s  (%s)\n' "lmdb, one txn, 2 databases" "$(median "${lmdb_import[@]}")" "$(spread "${lmdb_import[@]}")"
printf '%-40s %8sx\n' "load speed / sqlite .import speed" "$(median "${load_ratio[@]}")"
printf '%-40s %8sx\n' "load speed / lmdb load speed" "$(median "${lmdb_ratio[@]}")"
echo "load average after the loads: $(cut -d' ' -f1-3 /proc/loadavg)"
[ "${TV_BENCH_LOADS_ONLY:-0}" = 1 ] && exit 0

declare -a check rebuild rebuild_kb
for ((r = 0; r < rounds; ++r)); do
  check+=("$(seconds "$bin/tvdb" check)")
  start=$(date +%s%N)
  /usr/bin/time -f '%M' -o .rss "$bin/tvdb" rebuild 1 </dev/null >/dev/null 2>.stderr || { cat .stderr >&2; exit 1; }
  end=$(date +%s%N)
  rebuild+=("$(awk -v ns=$((end - start)) 'BEGIN { printf "%.4f", ns / 1e9 }')")
  rebuild_kb+=("$(tail -1 .rss)")
done
printf '%-40s %8s s  (%s)\n' "tvdb check" "$(median "${check[@]}")" "$(spread "${check[@]}")"
printf '%-40s %8s s  (%s), at most %s MB\n' "tvdb rebuild 1" "$(median "${rebuild[@]}")" "$(spread "${rebuild[@]}")" \
  "$(printf '%s\n' "${rebuild_kb[@]}" | sort -g | tail -1 | awk '{ printf "%.0f", $1 / 1024 }')"

# The walks: every program in every round, in an order that rotates.
names=("cat" "tvaudit I, exclusive" "tvmend I, exclusive" "tvaudit I, shared" "tvmend I, shared")
run_case() {
  case $1 in
    0) cat INVENT.DAT >/dev/null ;;
    1) cp exclusive.P 'ZK$.P'; "$bin/tvaudit" I ;;
    2) cp exclusive.P 'ZK$.P'; "$bin/tvmend" I ;;
    3) cp shared.P 'ZK$.P'; "$bin/tvaudit" I ;;
    4) cp shared.P 'ZK$.P'; "$bin/tvmend" I ;;
  esac
}
declare -A times
for ((r = 0; r < rounds; ++r)); do
  for ((k = 0; k < ${#names[@]}; ++k)); do
    i=$(((k + r) % ${#names[@]}))
    times[$i,$r]=$(seconds run_case $i)
  done
done
for ((i = 0; i < ${#names[@]}; ++i)); do
  values=(); ratios=()
  for ((r = 0; r < rounds; ++r)); do
    values+=("${times[$i,$r]}"); ratios+=("$(ratio "${times[$i,$r]}" "${times[0,$r]}")")
  done
  printf '%-40s %8s s  (%s)' "${names[i]}" "$(median "${values[@]}")" "$(spread "${values[@]}")"
  ((i > 0)) && printf '   time / cat: %sx' "$(median "${ratios[@]}")"
  printf '\n'
done
