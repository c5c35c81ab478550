#!/usr/bin/env python3
"""tvdb export's texts in each code page against Python's own codecs, and
every line of every JSON Lines export read by Python's json and by Node's
JSON.parse (skipped with a note when node is not installed).

The sample's Inventory short codes (10 bytes at 95) are filled, record after
record, with every byte value 0 to 255; each code page must give the
character Python's cp437, cp850 or cp1252 codec gives the byte, \\xNN for a
control byte or a byte the code page has none for, and \\\\ for a backslash.

Usage: export_codepage_json_test.py PATH_TO_TVDB"""
import csv
import io
import json
import shutil
import subprocess
import sys
import tempfile

tvdb = sys.argv[1]
failures = []


def expect(condition, what):
    if not condition:
        failures.append(what)


def run(directory, *args):
    result = subprocess.run([tvdb, *args], cwd=directory, capture_output=True, timeout=120)
    if result.returncode != 0:
        sys.exit(f"tvdb {' '.join(args)} failed: {result.stderr.decode(errors='replace')}")
    return result.stdout


def expected_text(raw, codec):
    text = ""
    for b in raw:
        try:
            c = bytes([b]).decode(codec)
        except UnicodeDecodeError:
            c = None
        if c is None or b < 0x20 or b == 0x7F:
            text += "\\x%02X" % b
        elif c == "\\":
            text += "\\\\"
        else:
            text += c
    return text


with tempfile.TemporaryDirectory() as directory:
    run(directory, "sample", ".")
    offsets = [int(row["offset"]) for row in csv.DictReader(io.StringIO(run(directory, "export", "1").decode(), newline=""))]
    planted = {}
    with open(f"{directory}/INVENT.DAT", "r+b") as data:
        value = 0
        for offset in offsets:
            raw = bytes((value + i) % 256 for i in range(10))
            value += 10
            data.seek(offset + 95)
            data.write(raw)
            planted[offset] = raw
    expect(value >= 256, "every byte value planted")

    for page, codec in (("437", "cp437"), ("850", "cp850"), ("1252", "cp1252")):
        rows = csv.DictReader(io.StringIO(run(directory, "export", "1", "--codepage", page).decode("utf-8"), newline=""))
        for row in rows:
            raw = planted[int(row["offset"])]
            # The field's last byte is no blank here, so nothing is trimmed.
            want = expected_text(raw.rstrip(b" ") if raw.endswith(b" ") else raw, codec)
            expect(row["short_code"] == want, f"code page {page} @{row['offset']}: {row['short_code']!r}, want {want!r}")

    # Every export of every file, with the released slots and in each code page.
    exports = []
    for number in ("0", "1", "5", "8", "12"):
        for page in ("437", "850", "1252"):
            exports.append((f"file {number} code page {page}",
                            run(directory, "export", number, "--format", "jsonl", "--all", "--codepage", page)))
    count = 0
    for name, text in exports:
        for line in text.decode("utf-8").splitlines():
            count += 1
            try:
                json.loads(line)
            except ValueError as error:
                failures.append(f"{name}: json.loads: {error}: {line[:80]}")
    expect(count > 100, f"{count} JSON lines")

    node = shutil.which("node") or shutil.which("nodejs")
    if node is None:
        print("node is not installed: JSON.parse not tried")
    else:
        script = ("let bad = 0; const lines = require('fs').readFileSync(0, 'utf8').split('\\n').filter(l => l.length);"
                  "for (const l of lines) { try { JSON.parse(l); } catch (e) { bad++; console.log(e.message + ': ' + l.slice(0, 80)); } }"
                  "console.log(lines.length + ' lines'); process.exit(bad ? 1 : 0);")
        result = subprocess.run([node, "-e", script], input=b"".join(text for _, text in exports),
                                capture_output=True, timeout=120)
        expect(result.returncode == 0, f"JSON.parse: {result.stdout.decode(errors='replace')[:2000]}")
        expect(result.stdout.decode().strip().endswith(f"{count} lines"), f"node read {result.stdout.decode()!r}")

for failure in failures:
    print("FAILED:", failure)
sys.exit(1 if failures else 0)
