#!/usr/bin/env bash
# Installs what the build needs (a C++ compiler, CMake, GoogleTest, for the
# benchmark SQLite and LMDB, and for the fuzz targets clang with libFuzzer's
# runtime), and only what is missing, with apt-get. Safe to run again.
set -euo pipefail

missing=()
command -v g++ >/dev/null 2>&1 || missing+=(g++)
command -v cmake >/dev/null 2>&1 || missing+=(cmake)
command -v make >/dev/null 2>&1 || missing+=(make)
[ -f /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev)
# The benchmark's peers (bench/), never needed by the programs.
[ -f /usr/include/sqlite3.h ] || missing+=(libsqlite3-dev)
[ -f /usr/include/lmdb.h ] || missing+=(liblmdb-dev)
# The fuzz targets (tests/fuzz, scripts/fuzz.sh).
command -v clang++ >/dev/null 2>&1 || missing+=(clang)
if ! command -v clang++ >/dev/null 2>&1 ||
   [ ! -f "$(clang++ -print-resource-dir)/lib/linux/libclang_rt.fuzzer-$(uname -m).a" ]; then
  missing+=(libclang-rt-dev)
fi
if [ "${1:-}" = "--with-terminal-tools" ]; then
  command -v script >/dev/null 2>&1 || missing+=(bsdutils)
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}" >&2
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi
