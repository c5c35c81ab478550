#!/usr/bin/env bash
# Installs what the build needs (a C++ compiler, CMake, GoogleTest; for the
# tests man, dpkg-dev and Python 3; for the benchmark SQLite and LMDB), and
# only what is missing, with apt-get.
# Safe to run again.
set -euo pipefail

missing=()
command -v g++ >/dev/null 2>&1 || missing+=(g++)
command -v cmake >/dev/null 2>&1 || missing+=(cmake)
command -v make >/dev/null 2>&1 || missing+=(make)
[ -f /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev)
# The install test reads the man pages and makes the .deb (dependencies by dpkg-shlibdeps).
command -v man >/dev/null 2>&1 || missing+=(man-db)
command -v dpkg-shlibdeps >/dev/null 2>&1 || missing+=(dpkg-dev)
command -v python3 >/dev/null 2>&1 || missing+=(python3)
# The benchmark's peers (bench/), never needed by the programs.
[ -f /usr/include/sqlite3.h ] || missing+=(libsqlite3-dev)
[ -f /usr/include/lmdb.h ] || missing+=(liblmdb-dev)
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
