// tvdb export: every active record of a data file in physical order (with
// --all the released slots too), with its offset, as CSV, JSON Lines, or the
// exact record bytes (raw). tvdb load takes each of them back. Changes no
// file. Beside running registers by default (export_source.h); --exclusive
// reads the file only while no register has it open.
#include <cstdio>

#include "tools/tvdb/arguments.h"
#include "tools/tvdb/commands.h"
#include "tools/tvdb/records/export_source.h"
#include "tools/tvdb/records/record_export.h"
#include "tools/tvdb/standard_output.h"

// Parses the options, opens the source, then reads the slots once for raw or twice for CSV and
// JSON Lines, where the columns must be settled before the first line is written. Data goes to
// standard output and every message to standard error, so the output can be redirected unmixed.
int command_export(const Arguments& args) {
  ExportFormat format = ExportFormat::csv;
  bool all = false;
  CodePage page = default_code_page;
  bool exclusive = false;
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    std::string value;
    if (arg == "--format") {
      if (i + 1 == args.size()) return usage_error("export: --format needs csv, jsonl or raw");
      value = args[++i];
    } else if (arg.rfind("--format=", 0) == 0) {
      value = arg.substr(9);
    } else if (arg == "--codepage" || arg.rfind("--codepage=", 0) == 0) {
      std::string name;
      if (arg == "--codepage") {
        if (i + 1 == args.size()) return usage_error("export: --codepage needs 437, 850 or 1252");
        name = args[++i];
      } else {
        // 11 is the length of "--codepage=", as 9 above is that of "--format=".
        name = arg.substr(11);
      }
      if (!parse_code_page(name, page)) return usage_error("export: unknown code page '" + name + "' (437, 850 or 1252)");
      continue;
    } else if (arg == "--all") {
      all = true;
      continue;
    } else if (arg == "--exclusive") {
      exclusive = true;
      continue;
    } else if (!arg.empty() && arg[0] == '-') {
      return usage_error("export: unknown option '" + arg + "'");
    } else {
      positional.push_back(arg);
      continue;
    }
    // Only the two spellings of --format get this far; the other branches continue or return. An
    // empty value, as from a bare "--format=", is refused as unknown.
    if (value == "csv") format = ExportFormat::csv;
    else if (value == "jsonl") format = ExportFormat::jsonl;
    else if (value == "raw") format = ExportFormat::raw;
    else return usage_error("export: unknown format '" + value + "' (csv, jsonl or raw)");
  }
  FileNumber number = 0;
  if (positional.size() != 1 || !parse_file_number(positional[0], number))
    return usage_error("export: give one data file number (0 to 49)");
  // Raw output carries record bytes alone, without the released flag that the CSV and JSON Lines
  // rows are given.
  if (all && format == ExportFormat::raw)
    return usage_error("export: --all cannot go with raw: a released slot is no record to load");

  ExportSource source;
  if (std::string error = source.open(number, !exclusive); !error.empty()) {
    std::fprintf(stderr, "tvdb export: %s\n", error.c_str());
    return exit_failed;
  }
  // The columns are provisional here: fit_runs and settle_runs still adjust them for the text
  // formats.
  ExportShape shape{record_columns(source.data(), source.record_length()), all, page};
  std::vector<std::uint8_t> record(source.record_length());
  RecordOffset offset = 0;
  // Which runs are text is told by every record that is written: a first
  // pass looks at them all, the second writes them.
  if (format != ExportFormat::raw) {
    source.set_quiet(true);
    for (ExportSource::Slot slot; (slot = source.next(offset, record)) != ExportSource::Slot::end;) {
      if (slot == ExportSource::Slot::failed) return exit_failed;
      // The same filter as in the writing pass, so that the columns are fitted to just the kinds
      // of slot that get written. Without --all, bytes in released slots have no say in what
      // counts as text.
      if (slot == ExportSource::Slot::skipped || (slot == ExportSource::Slot::released && !all)) continue;
      fit_runs(shape.columns, page, record.data());
    }
    settle_runs(shape.columns);
    // The first pass ended at the last slot; without the rewind the second would find nothing to
    // write.
    source.rewind();
    source.set_quiet(false);
  }
  // Lines are gathered and written a megabyte at a time.
  std::string pending;
  // Once false it stays false: every later write is joined to it with &&, so nothing more is sent
  // after a failure.
  bool written = true;
  const auto put = [&](const void* bytes, std::size_t count) {
    pending.append(static_cast<const char*>(bytes), count);
    // Tested after the append, so a block holds at least 1048576 bytes and may run over by part of
    // the last row; rows are never split between blocks.
    if (pending.size() >= (1u << 20)) {
      written = written && write_standard_output(pending);
      pending.clear();
    }
  };
  const auto put_text = [&](const std::string& text) { put(text.data(), text.size()); };
  // Must follow settle_runs, since the header is made from the settled columns. It is written even
  // when no record follows.
  if (format == ExportFormat::csv) put_text(csv_header(shape));
  std::size_t exported = 0;
  // written is tested first, so a failed write ends the loop without reading another slot.
  for (ExportSource::Slot slot; written && (slot = source.next(offset, record)) != ExportSource::Slot::end;) {
    // Leaves at once: blocks already written stay in the output, the lines still gathered are not
    // written, and the exit code marks the export as failed.
    if (slot == ExportSource::Slot::failed) return exit_failed;
    const bool released = slot == ExportSource::Slot::released;
    if (slot == ExportSource::Slot::skipped || (released && !all)) continue;
    switch (format) {
      case ExportFormat::csv: put_text(csv_row(shape, offset, released, record.data())); break;
      case ExportFormat::jsonl: put_text(json_line(shape, offset, released, record.data())); break;
      // Records go out back to back with no separator or offset, so the output length is the
      // record count times the record length.
      case ExportFormat::raw: put(record.data(), record.size()); break;
    }
    ++exported;
  }
  // Sends the last partial block, which the size test in put never reached.
  written = written && write_standard_output(pending);
  // finish_standard_output stands first so that it runs even when an earlier write has failed.
  if (!finish_standard_output() || !written) {
    std::fprintf(stderr, "tvdb export: standard output cannot be written\n");
    return exit_failed;
  }
  std::fprintf(stderr, "tvdb export: %zu record%s of %s\n", exported, exported == 1 ? "" : "s",
               source.file_name().c_str());
  if (source.beside_others()) {
    const ReadingCounts& counts = source.counts();
    std::fprintf(stderr, "tvdb export: beside the registers: %llu read, %llu skipped (busy), %llu seen changing\n",
                 static_cast<unsigned long long>(counts.read), static_cast<unsigned long long>(counts.skipped),
                 static_cast<unsigned long long>(counts.changed));
    // Skipped busy slots make the export incomplete, so it exits as failed although the records
    // that could be read were written.
    if (counts.skipped > 0) return exit_failed;
  }
  return exit_ok;
}
