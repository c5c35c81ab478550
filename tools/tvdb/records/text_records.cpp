/*
 * Turns a parsed text table into binary records. The header is settled first: its names become
 * columns, and an owner map shows whether they cover the record's bytes without overlap or gap; a
 * fault there ends the work before any row is read. Each row is then built in a scratch record and
 * appended only if all its values pass, so failing rows are counted and reported while the others
 * still come through.
 */
#include "tools/tvdb/records/text_records.h"

#include <charconv>
#include <cstring>

#include "tools/common/field_code.h"
#include "tools/tvdb/records/record_columns.h"

namespace {

std::string byte_range(std::size_t first, std::size_t last) {
  return first == last ? "byte " + std::to_string(first)
                       : "bytes " + std::to_string(first) + " to " + std::to_string(last);
}

// Whether the digit field is a number the repair program leaves alone.
bool is_number_field(const std::uint8_t* bytes, std::uint16_t width) {
  // The check works on a copy and may change it; a field counts as a number only if the copy
  // passes and comes out unchanged. Widths of 32 or more are accepted unchecked, which also leaves
  // a zero byte behind every copied field.
  std::uint8_t copy[32] = {};
  if (width >= sizeof copy) return true;
  std::memcpy(copy, bytes, width);
  return check_code_field(true, copy, width, false) == 0 && std::memcmp(copy, bytes, width) == 0;
}

}  // namespace

TextRecords text_records(const TextTable& table, FileNumber file, std::uint16_t record_length, CodePage page,
                         const std::string& key_column) {
  TextRecords out;
  out.record_length = record_length;
  constexpr std::size_t none = static_cast<std::size_t>(-1);
  std::size_t offset_at = none, released_at = none;
  std::vector<Column> columns(table.header.size());
  std::vector<bool> is_column(table.header.size(), false);
  // owner[b] is the index of the header column that holds byte b. It catches overlaps while the
  // columns are added and gaps afterwards.
  std::vector<std::size_t> owner(record_length, none);
  for (std::size_t i = 0; i < table.header.size(); ++i) {
    const std::string& name = table.header[i];
    if (name == "offset") {
      offset_at = i;
      continue;
    }
    if (name == "released") {
      released_at = i;
      continue;
    }
    if (!column_of_name(file, record_length, name, columns[i])) {
      out.header_error = "column '" + name + "' is no field of file " + std::to_string(file) + "'s " +
                         std::to_string(record_length) + "-byte records (nor bytes_A_B or hex_A_B within them)";
      return out;
    }
    is_column[i] = true;
    for (std::size_t b = columns[i].position; b < columns[i].position + columns[i].span; ++b) {
      if (owner[b] != none) {
        out.header_error = "columns '" + table.header[owner[b]] + "' and '" + name + "' both hold byte " + std::to_string(b);
        return out;
      }
      owner[b] = i;
    }
  }
  for (std::size_t b = 0; b < record_length; ++b) {
    if (owner[b] != none) continue;
    // Widens the gap to its full run, so one message covers it: with bytes 0 to 3 and 6 to 7 of 8
    // held, it names bytes 4 to 5. Only the first gap is reported.
    std::size_t last = b;
    while (last + 1 < record_length && owner[last + 1] == none) ++last;
    out.header_error = "no column holds " + byte_range(b, last) + " of the record; every byte needs one (as export writes them)";
    return out;
  }
  out.has_offsets = offset_at != none;

  std::vector<std::uint8_t> record(record_length);
  for (const TextRow& row : table.rows) {
    // Starts each row from zeros, so nothing of the previous row can remain.
    std::fill(record.begin(), record.end(), 0);
    bool failed = false;
    // Messages stop at shown_failures, but the row is still marked as failed. A row with three bad
    // values can add three messages and counts once in failed_rows.
    const auto fail = [&](const std::string& column, const std::string& why) {
      if (out.failures.size() < shown_failures)
        out.failures.push_back("line " + std::to_string(row.line) + ", column " + column + ": " + why);
      failed = true;
    };
    RecordOffset offset = 0;
    if (offset_at != none) {
      const std::string& text = row.cells[offset_at];
      // The whole cell must be consumed, so "12x" is refused, as are a sign and a number too large
      // for the type. An empty cell passes and leaves the offset 0.
      const auto result = std::from_chars(text.data(), text.data() + text.size(), offset);
      if (!text.empty() && (result.ec != std::errc() || result.ptr != text.data() + text.size()))
        fail("offset", "'" + text + "' is not a record offset");
    }
    if (released_at != none) {
      const std::string& text = row.cells[released_at];
      if (text == "1" || text == "true")
        fail("released", "a released slot, no record (export without --all for records to load)");
      else if (text != "0" && text != "false" && !text.empty())
        fail("released", "'" + text + "' is neither 0 nor 1");
    }
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (!is_column[i]) continue;
      if (std::string why = store_column_value(columns[i], page, row.cells[i], record.data()); !why.empty()) {
        // The number check runs only on a value that was stored, and leaves out the last byte of
        // the column's span.
        fail(table.header[i], why);
      } else if (table.header[i] == key_column && columns[i].kind == ColumnKind::digits &&
                 !is_number_field(record.data() + columns[i].position, static_cast<std::uint16_t>(columns[i].span - 1))) {
        fail(table.header[i], "'" + row.cells[i] + "' is not a number (digits behind blanks, as tvmend wants it; --any-key takes any)");
      }
    }
    if (failed) {
      ++out.failed_rows;
      continue;
    }
    // bytes, lines and offsets grow together: record n starts at n * record_length in bytes and
    // has its line and offset at index n.
    out.bytes.insert(out.bytes.end(), record.begin(), record.end());
    out.lines.push_back(row.line);
    out.offsets.push_back(offset);
  }
  return out;
}
