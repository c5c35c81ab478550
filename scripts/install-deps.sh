#!/usr/bin/env bash
# Installs what the build needs (a C++ compiler, CMake, GoogleTest, and for
# the benchmark SQLite and LMDB), and only what is missing, with apt-get.
# Safe to run again. --windows adds the MinGW-w64 cross compiler, Wine to run
# its programs and tests, and GoogleTest's sources (built with the cross
# compiler); --release adds zip for the release packages.
set -euo pipefail

missing=()
command -v g++ >/dev/null 2>&1 || missing+=(g++)
command -v cmake >/dev/null 2>&1 || missing+=(cmake)
command -v make >/dev/null 2>&1 || missing+=(make)
[ -f /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev)
# The benchmark's peers (bench/), never needed by the programs.
[ -f /usr/include/sqlite3.h ] || missing+=(libsqlite3-dev)
[ -f /usr/include/lmdb.h ] || missing+=(liblmdb-dev)
for option in "$@"; do
  case "$option" in
    --with-terminal-tools)
      command -v script >/dev/null 2>&1 || missing+=(bsdutils)
      ;;
    --windows)
      command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 ||
        missing+=(g++-mingw-w64-x86-64-posix)
      command -v wine >/dev/null 2>&1 || missing+=(wine)
      [ -x /usr/lib/wine/wine64 ] || command -v wine64 >/dev/null 2>&1 || missing+=(wine64)
      [ -f /usr/src/googletest/CMakeLists.txt ] || missing+=(googletest)
      ;;
    --release)
      command -v zip >/dev/null 2>&1 || missing+=(zip)
      ;;
  esac
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}" >&2
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
