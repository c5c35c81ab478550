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
