#!/usr/bin/env bash
# Makes dist/tavrel-tools-VERSION-windows-x64.zip: the four programs
# cross-built for 64-bit Windows (static, stripped) and README.TXT, the
# guide written for Windows (packaging/windows/README.txt), in one folder
# tavrel-tools-VERSION. VERSION is the project's
# (the top CMakeLists.txt). The tests are not built; scripts/test-windows.sh
# runs them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${TV_JOBS:-$(nproc 2>/dev/null || echo 2)}
bash "$root/scripts/install-deps.sh" --windows --release

build="$root/build-windows-release"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTV_WERROR=ON -DTV_BUILD_TESTS=OFF \
  "-DCMAKE_TOOLCHAIN_FILE=$root/cmake/mingw-w64-x86_64.cmake" >/dev/null
cmake --build "$build" -j "$jobs" --target tvaudit tvmend tvsolo tvdb
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || { echo "no project version in $build/CMakeCache.txt" >&2; exit 1; }

name="tavrel-tools-$version"
stage="$build/stage/$name"
rm -rf "$build/stage"
mkdir -p "$stage" "$root/dist"
for program in tvaudit tvmend tvsolo tvdb; do
  x86_64-w64-mingw32-strip -o "$stage/$(echo "$program" | tr a-z A-Z).EXE" "$build/bin/$program.exe"
done
# With Windows line ends, so that Notepad shows it right. The README.md of
# the sources describes the Linux build and shell commands; it stays out.
sed 's/$/\r/' "$root/packaging/windows/README.txt" > "$stage/README.TXT"

zip_file="$root/dist/$name-windows-x64.zip"
rm -f "$zip_file"
(cd "$build/stage" && zip -q -r -X "$zip_file" "$name")
echo "$zip_file"
