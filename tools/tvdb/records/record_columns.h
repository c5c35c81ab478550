// The columns of a CSV or JSON Lines export, and the rules that turn a
// record's bytes into column values and back, losing nothing.
//
// An application record (Inventory 1, Customer 5, Operator 8, Vendor 12) has
// a column for each named field and one for each run of bytes that no field
// names, called by its first and last byte position (from 0): bytes_7_32 for
// a run written as text, hex_54_94 for one written as hex. A run is cut where
// an index key of the file is built from part of it (the key's bytes and the
// byte after them, the NUL of a text field, become a run of their own). A run
// is text when, in every record exported, at least three quarters of its
// bytes are characters of the code page (a run of NUL bytes only does not
// count, but a run that is never anything else is hex); otherwise hex. Any other file has one hex column, `record`.
//
// Values (texts are UTF-8 from the code page, code_page.h):
//  - digit fields (the keys, the long code): every character of the field;
//    a shorter value is right-aligned behind blanks on load;
//  - text fields and text runs (the last byte is where the NUL goes): the
//    characters without the blanks that fill them; a shorter value is filled
//    with blanks again and ended with a NUL;
//  - dates: the characters without the NUL bytes that end them, filled with
//    NUL bytes again;
//  - flags: the one character;
//  - amounts: the shortest decimal that reads back to the same binary64,
//    or NaN, Infinity, -Infinity; a NaN of other bits than the usual quiet
//    NaN as NaN:0x and its 16 hex digits (NaN:0x7FF8000000000001);
//  - hex runs: two hex digits a byte.
// Where a field's bytes do not follow its form (no NUL where it belongs), the
// value holds every byte of it and writes the last one \xNN: a value one
// character longer than the field is taken only when it ends that way.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "file/types.h"
#include "tools/database_model/database_layout.h"
#include "tools/tvdb/records/code_page.h"

enum class ColumnKind : std::uint8_t { digits, text, flag, date, amount, text_run, hex_run };

struct Column {
  std::string name;
  ColumnKind kind = ColumnKind::hex_run;
  std::uint16_t position = 0;
  std::uint16_t span = 0;  // the bytes the column stands for, a text field's NUL included
  bool text_seen = false;  // a run: some record held text there (fit_runs)
};

// Every column of a record of data file `data` in record order, each run
// still as text; fit_runs then makes hex of those that are not.
std::vector<Column> record_columns(const DataFileSpec& data, std::uint16_t record_length);

// Turns a text run into a hex run when this record's bytes there are no text
// (a run of NUL bytes only tells nothing); then, after every record,
// settle_runs makes hex of the runs no record held text in.
void fit_runs(std::vector<Column>& columns, CodePage page, const std::uint8_t* record);
void settle_runs(std::vector<Column>& columns);

struct ColumnValue {
  std::string text;
  bool number = false;  // an amount JSON can write as a bare number
};
ColumnValue column_value(const Column& column, CodePage page, const std::uint8_t* record);

// Stores the value into the column's bytes of record. Empty, or why the
// value does not fit the column's rule.
std::string store_column_value(const Column& column, CodePage page, std::string_view value, std::uint8_t* record);

// The column a header name stands for in a record of data file `file`: a
// field name, bytes_A_B, hex_A_B or record. false for any other name.
bool column_of_name(FileNumber file, std::uint16_t record_length, const std::string& name, Column& column);

// The amount of the 8 bytes as text, and back (empty, or why it is none).
std::string amount_value(const std::uint8_t* bytes);
std::string parse_amount_value(std::string_view text, std::uint8_t* bytes);
