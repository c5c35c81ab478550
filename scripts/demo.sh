#!/usr/bin/env bash
# Builds the programs and shows them at work on a scratch copy of the bundled
# sample database, in demo/ (made anew on every run):
#   1. tvdb writes the sample and checks it;
#   2. tvaudit I lists the Inventory records with invalid amounts (a dry run),
#      then fixes them, answering Enter to every question;
#   3. tvmend I gives the Inventory records with faulty numbers new numbers;
#   4. tvdb rebuild re-indexes the mended file and tvdb check finds it sound;
#   5. tvsolo switches the installation to a network master and back.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# The programs alone: the compiler and CMake are all a fresh machine needs.
bash "$root/scripts/build.sh" --programs >/dev/null
bin="$root/build/bin"

demo="$root/demo"
rm -rf "$demo"
"$bin/tvdb" sample "$demo/db"
cd "$demo/db"

step() { printf '\n\033[1m==> %s\033[0m\n' "$*"; }

step "tvdb check: the sample's files and indexes agree"
"$bin/tvdb" check || true

step "tvaudit I < /dev/null: a dry run (the end of the input skips every record)"
"$bin/tvaudit" I </dev/null

step "tvaudit I, answering Enter to every record"
# One key to pass the start-up note, then Enter (CR) for each record.
printf ' \r\r\r\r\r\r\r\r\r\r' | "$bin/tvaudit" I
echo

step "tvaudit I again: nothing is left to fix"
"$bin/tvaudit" I </dev/null

step "tvmend I: no automatic deletion; type a new number for each faulty key, then Enter"
# A key for the note, 'n' for the deletion question, then for each faulty
# record the typed number (a line) and Enter to confirm.
{
  printf ' n'
  for number in 990000 990001 990002 990003 990004 990005 990006 990007; do
    printf '%s\n\r' "$number"
  done
} | "$bin/tvmend" I
echo

step "tvdb check: the mended records are still indexed under their old numbers"
"$bin/tvdb" check || true

step "tvdb rebuild 1, then tvdb check"
"$bin/tvdb" rebuild 1
"$bin/tvdb" check

if [ -f 'ZK$ZK$.P' ]; then
  step "tvsolo M: switch to a network master, then tvsolo: back to single user"
  "$bin/tvsolo" M
  "$bin/tvsolo"
fi

step "done: the scratch database is in $demo/db"
