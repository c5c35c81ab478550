#!/usr/bin/env python3
"""tvdb export and info read back by real parsers: Python's csv module (RFC
4180) and json module. An Inventory record of the sample gets a NaN amount,
an infinite one, a bell character and a comma and quote in a text field, and
a date that cannot be one; the CSV and the JSON Lines (UTF-8) must give back
exactly those values (NaN and the infinities as JSON strings), agree with
each other on every field of every record, and the info --json figures must
match what the export saw.

Usage: export_parse_test.py PATH_TO_TVDB"""
import csv
import io
import json
import math
import struct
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


with tempfile.TemporaryDirectory() as directory:
    run(directory, "sample", ".")
    # The first Inventory record (offset 512): amount 1 at 198, amount 2 at
    # 206, short code (10 characters) at 95, first date (MM?DD?YY) at 278.
    with open(f"{directory}/INVENT.DAT", "r+b") as data:
        record = 512
        data.seek(record + 198)
        data.write(struct.pack("<d", float("nan")))
        data.seek(record + 206)
        data.write(struct.pack("<d", float("-inf")))
        data.seek(record + 95)
        data.write(b'A,"B\x07C\\   ')
        data.seek(record + 278)
        data.write(b"13/45/9X")

    rows = list(csv.DictReader(io.StringIO(run(directory, "export", "1").decode("utf-8"), newline="")))
    lines = [json.loads(line) for line in run(directory, "export", "1", "--format", "jsonl").decode("utf-8").splitlines()]

    expect(len(rows) == len(lines) and len(rows) > 10, f"{len(rows)} CSV rows, {len(lines)} JSON lines")
    first_csv, first_json = rows[0], lines[0]
    expect(first_csv["offset"] == "512" and first_json["offset"] == 512, "the first record is at offset 512")
    expect(first_csv["amount_1"] == "NaN" == first_json["amount_1"], "amount 1 is NaN")
    expect(first_csv["amount_2"] == "-Infinity" == first_json["amount_2"], "amount 2 is -Infinity")
    # The blanks that fill the field are not part of its text.
    expect(first_csv["short_code"] == 'A,"B\\x07C\\\\', f"short code in CSV: {first_csv['short_code']!r}")
    expect(first_json["short_code"] == first_csv["short_code"], f"short code in JSON: {first_json['short_code']!r}")
    expect(first_csv["first_date"] == "13/45/9X" == first_json["first_date"], "the bad date as stored")

    # Both formats give every field of every record the same value.
    for row, line in zip(rows, lines):
        expect(set(row) == set(line), f"offset {row['offset']}: the same fields")
        for name, text in row.items():
            value = line.get(name)
            if isinstance(value, float) or isinstance(value, int) and not isinstance(value, bool):
                same = (math.isnan(value) and math.isnan(float(text))) if isinstance(value, float) and math.isnan(value) \
                    else float(text) == value
            else:
                same = text == value
            expect(same, f"offset {row['offset']} field {name}: CSV {text!r}, JSON {value!r}")

    # --all adds the released slots, marked.
    everything = list(csv.DictReader(io.StringIO(run(directory, "export", "1", "--all").decode("utf-8"), newline="")))
    released = [row for row in everything if row["released"] == "1"]
    expect(len(everything) == len(rows) + len(released) and released, "--all adds the released slots")

    # A file without named fields is exported as hex.
    control = [json.loads(line) for line in run(directory, "export", "0", "--format", "jsonl").decode().splitlines()]
    expect(len(control) == 1 and len(control[0]["record"]) == 128, "the control record as 64 bytes of hex")

    info = json.loads(run(directory, "info", "--json"))
    inventory = next(f for f in info["files"] if f["number"] == 1)
    expect(inventory["active"] == len(rows) and inventory["released"] == len(released),
           f"info counts {inventory['active']} active and {inventory['released']} released")
    expect(inventory["record_length"] == 512 and inventory["kind"] == "data", "info's record length")
    number_key = next(k for k in info["keys"] if k["number"] == 2)
    expect(number_key["keys"] == len(rows) and number_key["height"] >= 1 and number_key["sound"], "info's key 2")

for failure in failures:
    print("FAILED:", failure)
sys.exit(1 if failures else 0)
