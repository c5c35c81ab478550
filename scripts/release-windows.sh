#!/usr/bin/env bash
# Makes dist/tavrel-tools-VERSION-windows.zip: the four programs
# cross-built for 64-bit Windows (folder x64) and for 32-bit Windows (folder
# x86), static and stripped, and README.TXT, the guide written for Windows
# (packaging/windows/README.txt), in one folder tavrel-tools-VERSION.
# VERSION is the project's (the top CMakeLists.txt). The tests are not
# built; scripts/test-windows.sh runs them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${TV_JOBS:-$(nproc 2>/dev/null || echo 2)}
bash "$root/scripts/install-deps.sh" --windows --release

# One build per processor: the folder in the zip, the toolchain, the strip.
targets=("x64 x86_64" "x86 i686")
name=
for target in "${targets[@]}"; do
  read -r folder arch <<<"$target"
  build="$root/build-windows-release-$folder"
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTV_WERROR=ON -DTV_BUILD_TESTS=OFF \
    "-DCMAKE_TOOLCHAIN_FILE=$root/cmake/mingw-w64-$arch.cmake" >/dev/null
  cmake --build "$build" -j "$jobs" --target tvaudit tvmend tvsolo tvdb
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
  [ -n "$version" ] || { echo "no project version in $build/CMakeCache.txt" >&2; exit 1; }
  # The programs of the zip run on Windows 7: nothing they import is missing there.
  bash "$root/scripts/check-windows-imports.sh" "$build/bin" "$arch-w64-mingw32-objdump" >/dev/null
  if [ -z "$name" ]; then
    name="tavrel-tools-$version"
    stage_root="$root/build-windows-release-stage"
    stage="$stage_root/$name"
    rm -rf "$stage_root"
    mkdir -p "$stage" "$root/dist"
  fi
  mkdir -p "$stage/$folder"
  for program in tvaudit tvmend tvsolo tvdb; do
    "$arch-w64-mingw32-strip" -o "$stage/$folder/$(echo "$program" | tr a-z A-Z).EXE" \
      "$build/bin/$program.exe"
  done
done
# With Windows line ends, so that Notepad shows it right. The README.md of
# the sources describes the Linux build and shell commands; it stays out.
sed 's/$/\r/' "$root/packaging/windows/README.txt" > "$stage/README.TXT"

zip_file="$root/dist/$name-windows.zip"
rm -f "$zip_file"
(cd "$stage_root" && zip -q -r -X "$zip_file" "$name")
echo "$zip_file"
