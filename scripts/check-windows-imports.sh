#!/usr/bin/env bash
# Lists the DLL imports of every .exe in a Windows build's bin directory
# (objdump -p of the MinGW-w64 binutils) and fails on any import that is not
# in packaging/windows/windows7-imports.txt: the functions seen in our
# programs so far, each checked to exist on Windows 7. A program that starts
# importing a function only later systems have (a newer MinGW runtime, a
# call of ours) would not start there at all: the loader refuses it before
# main. An import that is new but does exist on Windows 7 goes into the list.
#   check-windows-imports.sh BIN_DIR OBJDUMP
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:?bin directory}
objdump=${2:?objdump of the MinGW-w64 binutils}
allowed="$root/packaging/windows/windows7-imports.txt"

shopt -s nullglob
exes=("$bin"/*.exe)
[ ${#exes[@]} -gt 0 ] || { echo "no .exe in $bin" >&2; exit 1; }

status=0
for exe in "${exes[@]}"; do
  imports=$("$objdump" -p "$exe" | sed -n '/^The Import Tables/,/^The [A-HJ-Z]/p' |
    awk '/DLL Name:/ { dll = toupper($3); next }
         dll != "" && /^\t[0-9a-f]+\t/ { print dll "!" $NF }' | sort -u)
  [ -n "$imports" ] || { echo "$(basename "$exe"): no imports found (objdump output changed?)" >&2; status=1; continue; }
  missing=$(comm -23 <(printf '%s\n' "$imports") <(grep -v '^#' "$allowed" | sed '/^$/d' | sort -u))
  if [ -n "$missing" ]; then
    echo "$(basename "$exe") imports what is not known to exist on Windows 7:" >&2
    printf '  %s\n' $missing >&2
    status=1
  fi
done
[ $status -eq 0 ] && echo "${#exes[@]} programs import only functions of Windows 7"
exit $status
