#!/usr/bin/env bash
# Installs, with apt-get, what is missing of the package sets named on the
# command line, and only that. Safe to run again.
#
#   scripts/install-deps.sh [SET...]      (no SET: build test)
#
#   build     a C++ compiler, CMake and make: all the programs need
#   test      GoogleTest; for the install test man and dpkg-dev; Python 3
#             and Node.js, whose parsers read the exports
#   fuzz      clang with libFuzzer's runtime (tests/fuzz, scripts/fuzz.sh)
#   bench     the benchmark's peers: SQLite (library and shell) and LMDB
#   windows   the MinGW-w64 cross compilers (64-bit and 32-bit), Wine (and
#             32-bit Wine) to run their programs and tests, and GoogleTest's
#             sources (built with the cross compilers)
#   release   zip for the release packages
#   terminal-tools   script(1), for the console tests under a pseudo-terminal
#
# scripts/demo.sh asks for build alone, scripts/test.sh for build, test,
# fuzz and windows, bench/run.sh for build and bench. The old spellings
# --windows, --release and --with-terminal-tools still work.
set -euo pipefail

sets=()
for option in "$@"; do
  case "$option" in
    --windows) sets+=(windows) ;;
    --release) sets+=(release) ;;
    --with-terminal-tools) sets+=(terminal-tools) ;;
    build | test | fuzz | bench | windows | release | terminal-tools) sets+=("$option") ;;
    *)
      echo "install-deps: unknown package set '$option'" >&2
      exit 2
      ;;
  esac
done
# The compiler is always needed; with no set named, what a build with its tests needs.
if [ ${#sets[@]} -eq 0 ]; then sets=(build test); fi
sets+=(build)

missing=()
need_i386=0
need() { case " ${missing[*]} " in *" $1 "*) ;; *) missing+=("$1") ;; esac; }
for set in "${sets[@]}"; do
  case "$set" in
    build)
      command -v g++ >/dev/null 2>&1 || need g++
      command -v cmake >/dev/null 2>&1 || need cmake
      command -v make >/dev/null 2>&1 || need make
      ;;
    test)
      [ -f /usr/include/gtest/gtest.h ] || need libgtest-dev
      # The install test reads the man pages and makes the .deb (dependencies by dpkg-shlibdeps).
      command -v man >/dev/null 2>&1 || need man-db
      command -v dpkg-shlibdeps >/dev/null 2>&1 || need dpkg-dev
      command -v python3 >/dev/null 2>&1 || need python3
      command -v node >/dev/null 2>&1 || command -v nodejs >/dev/null 2>&1 || need nodejs
      ;;
    fuzz)
      command -v clang++ >/dev/null 2>&1 || need clang
      if ! command -v clang++ >/dev/null 2>&1 ||
         [ ! -f "$(clang++ -print-resource-dir)/lib/linux/libclang_rt.fuzzer-$(uname -m).a" ]; then
        need libclang-rt-dev
      fi
      ;;
    bench)
      [ -f /usr/include/sqlite3.h ] || need libsqlite3-dev
      command -v sqlite3 >/dev/null 2>&1 || need sqlite3
      [ -f /usr/include/lmdb.h ] || need liblmdb-dev
      ;;
    windows)
      command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 || need g++-mingw-w64-x86-64-posix
      # The 32-bit build, and the 32-bit Wine that runs its tests.
      command -v i686-w64-mingw32-g++-posix >/dev/null 2>&1 || need g++-mingw-w64-i686-posix
      command -v wine >/dev/null 2>&1 || need wine
      [ -x /usr/lib/wine/wine64 ] || command -v wine64 >/dev/null 2>&1 || need wine64
      if [ ! -x /usr/lib/wine/wine ]; then
        need wine32:i386
        need_i386=1
      fi
      [ -f /usr/src/googletest/CMakeLists.txt ] || need googletest
      ;;
    release)
      command -v zip >/dev/null 2>&1 || need zip
      ;;
    terminal-tools)
      command -v script >/dev/null 2>&1 || need bsdutils
      ;;
  esac
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}" >&2
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  if [ "$need_i386" = 1 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${sudo_cmd[@]}" dpkg --add-architecture i386
  fi
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
