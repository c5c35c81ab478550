#!/usr/bin/env bash
# Installs the build into a scratch prefix and runs what was installed: tvdb
# --version and man -l on each page; then makes the .deb and the .tar.gz from
# the build and lists what they hold.
# Usage: install_test.sh BUILD_DIR VERSION
set -euo pipefail
build=$1
version=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
for program in tvaudit tvmend tvsolo tvdb; do
  [ -x "$scratch/prefix/bin/$program" ] || fail "$program is not installed"
done
[ "$("$scratch/prefix/bin/tvdb" --version)" = "tvdb $version" ] || fail "tvdb --version"
cmp -s "$scratch/prefix/share/doc/tavrel-tools/README.md" "$(dirname "$0")/../../README.md" || fail "the README is not installed"
for page in tvaudit tvmend tvsolo tvdb; do
  file="$scratch/prefix/share/man/man1/$page.1"
  [ -f "$file" ] || fail "no man page $page(1)"
  text=$(MANWIDTH=80 man -l "$file" 2>"$scratch/man-errors")
  [ ! -s "$scratch/man-errors" ] || fail "man -l $page.1: $(cat "$scratch/man-errors")"
  for section in SYNOPSIS DESCRIPTION QUESTIONS "EXIT STATUS" FILES ENVIRONMENT EXAMPLES "SEE ALSO"; do
    grep -q "^$section" <<<"$text" || fail "$page(1) has no $section"
  done
  grep -q "tavrel-tools $version" <<<"$text" || fail "$page(1) does not name version $version"
done

(cd "$scratch" && cpack --config "$build/CPackConfig.cmake" -G "DEB;TGZ" -B "$scratch/packages" >/dev/null)
deb=$(ls "$scratch"/packages/tavrel-tools_"$version"_*.deb) || fail "no .deb"
contents=$(dpkg-deb -c "$deb")
for path in ./usr/bin/tvaudit ./usr/bin/tvmend ./usr/bin/tvsolo ./usr/bin/tvdb ./usr/share/man/man1/tvaudit.1 \
  ./usr/share/man/man1/tvmend.1 ./usr/share/man/man1/tvsolo.1 ./usr/share/man/man1/tvdb.1 \
  ./usr/share/doc/tavrel-tools/README.md; do
  grep -q " $path\$" <<<"$contents" || fail "the .deb lacks $path"
done
[ "$(dpkg-deb -f "$deb" Package)" = tavrel-tools ] || fail "package name"
grep -q "libc6" <<<"$(dpkg-deb -f "$deb" Depends)" || fail "the .deb does not depend on the C library"
[ -n "$(dpkg-deb -f "$deb" Description)" ] || fail "the .deb has no description"
tgz=$(ls "$scratch"/packages/tavrel-tools-"$version"-*.tar.gz) || fail "no .tar.gz"
tar -tzf "$tgz" | grep -q "/bin/tvdb$" || fail "the .tar.gz lacks bin/tvdb"
echo "installed, packaged and listed"
