#!/usr/bin/env bash
# Only platform/ talks to the operating system: no source outside platform/
# and tests/ may include a system header. Prints every offending line and
# fails when there is one.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
pattern='^[[:space:]]*#[[:space:]]*include[[:space:]]*<(unistd\.h|fcntl\.h|termios\.h|signal\.h|sys/[^>]*|windows\.h)>'
found=$(grep -rnEi --include='*.cpp' --include='*.h' --include='*.hpp' --include='*.cc' "$pattern" . \
  --exclude-dir=platform --exclude-dir=tests --exclude-dir=.git \
  --exclude-dir='build*' --exclude-dir=dist || true)
if [ -n "$found" ]; then
  echo "System headers outside platform/ and tests/:" >&2
  echo "$found" >&2
  exit 1
fi
echo "layering: no system headers outside platform/ and tests/"

# The programs under tools/ use the library through its public and
# inspection headers only (the layer READMEs list them); the tables and the
# rest of each layer's insides stay free to change.
public='file/(types|status_codes|open_failure|file_header|slot_format|slot_walk|create_files)\.h'
public+='|index/(index_bottom_up|node_format)\.h'
public+='|isam/(isam|isam_examine|isam_examine_online|record_surgery|record_place|parameter_description)\.h'
inside=$(grep -rnE --include='*.cpp' --include='*.h' '^[[:space:]]*#[[:space:]]*include[[:space:]]*"(file|index|isam)/' tools \
  | grep -vE "#[[:space:]]*include[[:space:]]*\"($public)\"" || true)
if [ -n "$inside" ]; then
  echo "Library internals included by the programs (use the public or inspection headers):" >&2
  echo "$inside" >&2
  exit 1
fi
echo "layering: the programs include only the library's public and inspection headers"
