/*
 * Lays out a record as columns and converts each column's bytes to text and back. record_columns
 * builds the layout from the named fields, the key segments and the bytes left over. fit_runs is
 * then given each record and settle_runs is called once at the end, after which kinds and names of
 * runs are final. column_value and store_column_value are the two directions for one column, and
 * column_of_name rebuilds a column from its header name alone, without the records that shaped it.
 */
#include "tools/tvdb/records/record_columns.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "tools/common/field_amount.h"
#include "tools/tvdb/records/record_fields.h"

namespace {

// Eight characters and the byte where the NUL goes.
constexpr std::uint16_t date_span = 9;
constexpr std::uint64_t usual_nan = 0x7FF8000000000000ull;

// The second number is the last byte, not a length: position 10 with span 5 gives bytes_10_14.
std::string run_name(ColumnKind kind, std::uint16_t position, std::uint16_t span) {
  return std::string(kind == ColumnKind::hex_run ? "hex_" : "bytes_") + std::to_string(position) + "_" +
         std::to_string(position + span - 1);
}

// The named fields as columns; a text field whose NUL would lie behind the
// record is left to the runs.
std::vector<Column> named_columns(FileNumber file, std::uint16_t record_length) {
  std::vector<Column> columns;
  for (const FieldSpec& field : record_fields(file, record_length)) {
    // Starts as an amount exactly as wide as the field. Digits and text add one byte for the NUL,
    // and a date has its fixed span.
    Column column{field.name, ColumnKind::amount, field.position, field.width};
    switch (field.kind) {
      case FieldKind::digits: column.kind = ColumnKind::digits; column.span = static_cast<std::uint16_t>(field.width + 1); break;
      case FieldKind::text: column.kind = ColumnKind::text; column.span = static_cast<std::uint16_t>(field.width + 1); break;
      case FieldKind::flag: column.kind = ColumnKind::flag; break;
      case FieldKind::date: column.kind = ColumnKind::date; column.span = date_span; break;
      case FieldKind::amount: break;
    }
    // The test applies to each kind of field. The bytes of a field dropped here stay free, so
    // record_columns can cover them with a run.
    if (column.position + column.span <= record_length) columns.push_back(column);
  }
  return columns;
}

// The lowest byte comes first: six bytes 00 followed by F0 3F give 0x3FF0000000000000, which is
// 1.0. Working on the bits keeps a NaN's payload exact.
std::uint64_t amount_bits(const std::uint8_t* bytes) {
  std::uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | bytes[i];
  return bits;
}

void put_amount_bits(std::uint8_t* bytes, std::uint64_t bits) {
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

// Folds only the letters A to Z, so the result does not depend on the locale.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

std::string shown(std::string_view value) {
  std::string text(value.substr(0, 40));
  if (value.size() > 40) text += "...";
  return "'" + text + "'";
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Field-form values: where the value's bytes go, or why they do not fit.
// `room` is the count of characters the field holds before its NUL.
std::string store_form(ColumnKind kind, const EncodedText& encoded, std::string_view value, std::uint8_t* bytes,
                       std::uint16_t span) {
  const std::size_t length = encoded.bytes.size();
  const std::size_t room = span - 1u;
  // With a span of 9 the room is 8. Nine encoded bytes pass only when the last was written as an
  // escape; they then fill the NUL's place too, which restores a field that had no NUL.
  if (length == span && encoded.last_escaped) {
    std::copy(encoded.bytes.begin(), encoded.bytes.end(), bytes);
    return {};
  }
  if (length > room) {
    const char* unit = kind == ColumnKind::digits ? " digits" : " characters";
    return shown(value) + " is " + std::to_string(length) + " characters long; the field holds " +
           std::to_string(room) + unit;
  }
  // The fill must be what column_value strips from the end: NUL bytes for a date, blanks for text.
  // Otherwise a short value would not read back the same.
  const std::uint8_t fill = kind == ColumnKind::date ? 0 : ' ';
  std::fill(bytes, bytes + span, fill);
  // Digits go to the right end of the room: 42 in a span of 7 becomes four blanks, 42 and the NUL.
  if (kind == ColumnKind::digits) std::copy(encoded.bytes.begin(), encoded.bytes.end(), bytes + (room - length));
  else std::copy(encoded.bytes.begin(), encoded.bytes.end(), bytes);
  // Comes after the fill, which has put a blank in this byte for all kinds but a date.
  bytes[room] = 0;
  return {};
}

}  // namespace

// Bytes are claimed in three steps: named fields, then key segments, then whatever is still free.
// The order matters, as a later step takes only bytes that the earlier ones left.
std::vector<Column> record_columns(const DataFileSpec& data, std::uint16_t record_length) {
  std::vector<Column> columns = named_columns(data.number, record_length);
  if (columns.empty()) return {{"record", ColumnKind::hex_run, 0, record_length}};
  // 0 free, 1 a field's or a run's.
  std::vector<std::uint8_t> taken(record_length, 0);
  for (const Column& column : columns) std::fill_n(taken.begin() + column.position, column.span, 1);
  std::vector<Column> runs;
  for (const KeySpec* key : data.keys()) {
    for (const SegmentSpec& segment : key->segments) {
      if (segment.position < 0 || segment.length <= 0 || segment.position + segment.length > record_length) continue;
      const std::size_t first = static_cast<std::size_t>(segment.position);
      std::size_t end = first + static_cast<std::size_t>(segment.length);
      // A segment that touches a claimed byte gets no run of its own; its free bytes fall to the
      // scan for gaps below. This also covers a segment that two keys share.
      if (!std::all_of(taken.begin() + first, taken.begin() + end, [](std::uint8_t t) { return t == 0; })) continue;
      // A segment at position 20 of length 6 ends before byte 26; if that byte is free it joins
      // the run, which becomes bytes_20_26.
      if (end < record_length && taken[end] == 0) ++end;
      std::fill(taken.begin() + first, taken.begin() + end, 1);
      const auto span = static_cast<std::uint16_t>(end - first);
      runs.push_back({run_name(ColumnKind::text_run, static_cast<std::uint16_t>(first), span), ColumnKind::text_run,
                      static_cast<std::uint16_t>(first), span});
    }
  }
  // Each unbroken stretch of free bytes becomes one run, so no byte of the record is left without
  // a column.
  for (std::size_t at = 0; at < record_length;) {
    if (taken[at] != 0) {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < record_length && taken[end] == 0) ++end;
    const auto span = static_cast<std::uint16_t>(end - at);
    runs.push_back({run_name(ColumnKind::text_run, static_cast<std::uint16_t>(at), span), ColumnKind::text_run,
                    static_cast<std::uint16_t>(at), span});
    at = end;
  }
  columns.insert(columns.end(), runs.begin(), runs.end());
  // Key runs and gaps were appended behind the fields, so record order has to be restored.
  std::sort(columns.begin(), columns.end(), [](const Column& a, const Column& b) { return a.position < b.position; });
  return columns;
}

void fit_runs(std::vector<Column>& columns, CodePage page, const std::uint8_t* record) {
  for (Column& column : columns) {
    // A run once made hex is skipped from then on, so a single record without text decides for the
    // whole export.
    if (column.kind != ColumnKind::text_run) continue;
    const std::uint8_t* bytes = record + column.position;
    const std::size_t n = column.span;
    if (std::all_of(bytes, bytes + n, [](std::uint8_t b) { return b == 0; })) continue;
    // A NUL counts as a character only in the last byte, where a text field ends; elsewhere the
    // code page decides.
    std::size_t characters = bytes[n - 1] == 0 ? 1 : 0;
    for (std::size_t i = 0; i + 1 < n; ++i) characters += code_page_character(page, bytes[i]) != 0 ? 1 : 0;
    characters += bytes[n - 1] != 0 && code_page_character(page, bytes[n - 1]) != 0 ? 1 : 0;
    // Three quarters, in whole numbers. Of 10 bytes, 7 characters give 28 against 30 and make the
    // run hex, while 8 give 32 and keep it text.
    if (characters * 4 < n * 3) {
      column.kind = ColumnKind::hex_run;
      // The name carries the kind, so a header written before settle_runs could name columns that
      // change afterwards.
      column.name = run_name(ColumnKind::hex_run, column.position, column.span);
    } else {
      column.text_seen = true;
    }
  }
}

void settle_runs(std::vector<Column>& columns) {
  for (Column& column : columns) {
    if (column.kind != ColumnKind::text_run || column.text_seen) continue;
    column.kind = ColumnKind::hex_run;
    column.name = run_name(ColumnKind::hex_run, column.position, column.span);
  }
}

std::string amount_value(const std::uint8_t* bytes) {
  const double value = decode_amount(bytes);
  if (std::isnan(value)) {
    const std::uint64_t bits = amount_bits(bytes);
    if (bits == usual_nan) return "NaN";
    char text[32];
    // All 64 bits are written, sign and payload included, so parse_amount_value can restore the
    // very same NaN.
    std::snprintf(text, sizeof text, "NaN:0x%016llX", static_cast<unsigned long long>(bits));
    return text;
  }
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  // to_chars writes no NUL, so the end it returns sets the string's length.
  return std::string(buffer, result.ptr);
}

std::string parse_amount_value(std::string_view text, std::uint8_t* bytes) {
  std::string_view t = text;
  while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
  while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
  const std::string_view original = t;
  // Comes before the sign is taken off, since the sign of such a NaN is part of its bits.
  if (t.size() >= 6 && equal_ignoring_case(t.substr(0, 6), "nan:0x")) {
    std::uint64_t bits = 0;
    const auto digits = t.substr(6);
    const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), bits, 16);
    // A NaN has all exponent bits set and a fraction other than 0. 7FF0000000000000 is refused
    // because it is infinity. Fewer than 16 digits cannot set the whole exponent, so they fail
    // here too.
    const bool nan_bits = (bits & 0x7FF0000000000000ull) == 0x7FF0000000000000ull && (bits & 0x000FFFFFFFFFFFFFull) != 0;
    if (digits.empty() || digits.size() > 16 || result.ptr != digits.data() + digits.size() || !nan_bits)
      return shown(text) + " is no NaN (NaN:0x and the 16 hex digits of a NaN)";
    // The bits are stored directly instead of passing through a double, which need not keep a
    // NaN's payload.
    put_amount_bits(bytes, bits);
    return {};
  }
  bool negative = false;
  if (!t.empty() && (t.front() == '-' || t.front() == '+')) {
    // from_chars takes no leading plus, so the sign is removed here and applied at the end.
    negative = t.front() == '-';
    t.remove_prefix(1);
  }
  if (equal_ignoring_case(t, "nan") && !negative) {
    put_amount_bits(bytes, usual_nan);
    return {};
  }
  if (equal_ignoring_case(t, "infinity") || equal_ignoring_case(t, "inf")) {
    encode_amount(bytes, negative ? -HUGE_VAL : HUGE_VAL);
    return {};
  }
  double value = 0;
  const auto result = std::from_chars(t.data(), t.data() + t.size(), value);
  // from_chars would itself accept a minus or words such as nan. Asking for a digit or a point
  // first refuses --5 and -nan.
  const bool digit_first = !t.empty() && ((t.front() >= '0' && t.front() <= '9') || t.front() == '.');
  // The whole text must be used up, so 14.99x is refused, and so is a number outside the range of
  // a double.
  if (!digit_first || result.ec != std::errc() || result.ptr != t.data() + t.size())
    return shown(original) + " is not an amount (a number such as 14.99 or -2.5e3, NaN, Infinity or -Infinity)";
  // Negating the value keeps the sign of zero: -0 is stored as negative zero.
  encode_amount(bytes, negative ? -value : value);
  return {};
}

ColumnValue column_value(const Column& column, CodePage page, const std::uint8_t* record) {
  const std::uint8_t* bytes = record + column.position;
  const std::size_t n = column.span;
  switch (column.kind) {
    case ColumnKind::amount: {
      const double value = decode_amount(bytes);
      // NaN and the infinities are not marked as numbers, because JSON has no bare form for them.
      return {amount_value(bytes), std::isfinite(value)};
    }
    case ColumnKind::hex_run:
      return {hex_text(bytes, n), false};
    case ColumnKind::flag:
      return {decode_text(page, bytes, 1), false};
    case ColumnKind::digits:
      // Without a NUL at the end the whole span is given, nothing stripped, in the form that
      // store_form accepts at full length.
      if (bytes[n - 1] != 0) return {decode_text(page, bytes, n, true), false};
      // Leading blanks stay in the value, so a key shows its alignment and is stored back byte for
      // byte.
      return {decode_text(page, bytes, n - 1), false};
    case ColumnKind::date: {
      if (bytes[n - 1] != 0) return {decode_text(page, bytes, n, true), false};
      // Only NUL bytes are stripped from a date; blanks in it are kept, as the fill on storing
      // would not bring them back.
      std::size_t k = n - 1;
      while (k > 0 && bytes[k - 1] == 0) --k;
      return {decode_text(page, bytes, k), false};
    }
    case ColumnKind::text:
    case ColumnKind::text_run: {
      if (bytes[n - 1] != 0) return {decode_text(page, bytes, n, true), false};
      std::size_t k = n - 1;
      while (k > 0 && bytes[k - 1] == ' ') --k;
      return {decode_text(page, bytes, k), false};
    }
  }
  return {};
}

std::string store_column_value(const Column& column, CodePage page, std::string_view value, std::uint8_t* record) {
  std::uint8_t* bytes = record + column.position;
  const std::size_t n = column.span;
  switch (column.kind) {
    case ColumnKind::amount:
      return parse_amount_value(value, bytes);
    case ColumnKind::hex_run: {
      // The length must match exactly, as hex has no fill: a run of 3 bytes needs 6 digits.
      if (value.size() != 2 * n)
        return shown(value) + " is not " + std::to_string(n) + " bytes of hex (" + std::to_string(2 * n) + " hex digits)";
      for (std::size_t i = 0; i < n; ++i) {
        const int high = hex_digit(value[2 * i]);
        const int low = hex_digit(value[2 * i + 1]);
        if (high < 0 || low < 0) return shown(value) + " is not hex (digits 0 to 9 and A to F)";
        bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
      }
      return {};
    }
    default:
      break;
  }
  // Amounts and hex runs have returned by now; the remaining kinds hold characters, and their
  // lengths are counted in encoded bytes, not in the UTF-8 bytes of the value.
  const EncodedText encoded = encode_text(page, value);
  if (!encoded.error.empty()) return shown(value) + ": " + encoded.error;
  if (column.kind == ColumnKind::flag) {
    if (encoded.bytes.size() != 1) return shown(value) + " is no flag (one character, such as Y or N)";
    bytes[0] = encoded.bytes[0];
    return {};
  }
  return store_form(column.kind, encoded, value, bytes, column.span);
}

bool column_of_name(FileNumber file, std::uint16_t record_length, const std::string& name, Column& column) {
  // Field names come first and from the same list that record_columns uses, so a field that does
  // not fit this record length is not found here either.
  for (const Column& named : named_columns(file, record_length)) {
    if (named.name == name) {
      column = named;
      return true;
    }
  }
  if (name == "record") {
    column = {name, ColumnKind::hex_run, 0, record_length};
    return record_length > 0;
  }
  const bool hex = name.rfind("hex_", 0) == 0;
  // Any range within the record is taken, not only the runs that record_columns would make, so a
  // run's name needs no other column to be understood.
  if (!hex && name.rfind("bytes_", 0) != 0) return false;
  const std::string_view rest = std::string_view(name).substr(hex ? 4 : 6);
  const std::size_t cut = rest.find('_');
  if (cut == std::string_view::npos) return false;
  unsigned first = 0, last = 0;
  const std::string_view a = rest.substr(0, cut), b = rest.substr(cut + 1);
  // The number must reach right up to the underscore. The test for empty is needed because
  // from_chars on no characters also stops at the end.
  if (std::from_chars(a.data(), a.data() + a.size(), first).ptr != a.data() + a.size() || a.empty()) return false;
  if (std::from_chars(b.data(), b.data() + b.size(), last).ptr != b.data() + b.size() || b.empty()) return false;
  // last is itself a byte of the run, so it must be below the record length; both numbers then fit
  // 16 bits for the casts.
  if (first > last || last >= record_length) return false;
  // Both ends count: hex_54_94 starts at 54 and spans 94 - 54 + 1 = 41 bytes.
  column = {name, hex ? ColumnKind::hex_run : ColumnKind::text_run, static_cast<std::uint16_t>(first),
            static_cast<std::uint16_t>(last - first + 1)};
  return true;
}
