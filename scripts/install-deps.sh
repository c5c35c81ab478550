#!/usr/bin/env bash
# Installs what the build needs (a C++ compiler, CMake, GoogleTest; for the
# tests man, dpkg-dev and Python 3; for the benchmark SQLite and LMDB; for the
# fuzz targets clang with libFuzzer's runtime), and only what is missing,
# with apt-get. Safe to run again. --windows adds the MinGW-w64 cross
# compiler, Wine to run its programs and tests, and GoogleTest's sources
# (built with the cross compiler); --release adds zip for the release
# packages.
set -euo pipefail

missing=()
need_i386=0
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
# The fuzz targets (tests/fuzz, scripts/fuzz.sh).
command -v clang++ >/dev/null 2>&1 || missing+=(clang)
if ! command -v clang++ >/dev/null 2>&1 ||
   [ ! -f "$(clang++ -print-resource-dir)/lib/linux/libclang_rt.fuzzer-$(uname -m).a" ]; then
  missing+=(libclang-rt-dev)
fi
for option in "$@"; do
  case "$option" in
    --with-terminal-tools)
      command -v script >/dev/null 2>&1 || missing+=(bsdutils)
      ;;
    --windows)
      command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 ||
        missing+=(g++-mingw-w64-x86-64-posix)
      # The 32-bit build, and the 32-bit Wine that runs its tests.
      command -v i686-w64-mingw32-g++-posix >/dev/null 2>&1 ||
        missing+=(g++-mingw-w64-i686-posix)
      command -v wine >/dev/null 2>&1 || missing+=(wine)
      [ -x /usr/lib/wine/wine64 ] || command -v wine64 >/dev/null 2>&1 || missing+=(wine64)
      if [ ! -x /usr/lib/wine/wine ]; then
        missing+=(wine32:i386)
        need_i386=1
      fi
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
  if [ "${need_i386:-0}" = 1 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${sudo_cmd[@]}" dpkg --add-architecture i386
  fi
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
