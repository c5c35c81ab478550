/*
 * Parses CSV or JSON Lines text into one table form: a header, and rows whose cells stand in
 * header order with the line each began on. parse_csv walks the text once, collecting records, and
 * then checks them against the first. parse_json_lines cuts the text into lines, has JsonLine read
 * each one, and sorts the values into the order of the first object's names. Both stop at the
 * first fault and return with table.error set, so a caller must look at error before using the
 * rows.
 */
#include "tools/tvdb/records/text_table.h"

#include "tools/tvdb/records/code_page.h"

#include <algorithm>

namespace {

// Left in place, the mark would become part of the first CSV header name, or stand before the
// first '{' and make that line fail.
std::string_view without_bom(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  return text;
}

std::string at_line(std::uint64_t line, const std::string& why) { return "line " + std::to_string(line) + ": " + why; }

// One JSON object of one line.
class JsonLine {
 public:
  explicit JsonLine(std::string_view text) : text_(text) {}

  // Names and values in the order written; empty error on success.
  std::string parse(std::vector<std::string>& names, std::vector<std::string>& values) {
    blanks();
    if (!take('{')) return "a line must hold one JSON object ({...})";
    blanks();
    if (take('}')) return end();
    // Each round reads one name and value and then needs ',' or '}'. After a comma a further name
    // is required, so {"a": 1,} fails at the closing brace. Repeated names are passed on;
    // parse_json_lines refuses them.
    for (;;) {
      blanks();
      std::string name, value;
      if (peek() != '"') return "a name in quotes expected at character " + std::to_string(at_ + 1);
      if (std::string e = string(name); !e.empty()) return e;
      blanks();
      if (!take(':')) return "':' expected after \"" + name + "\"";
      blanks();
      if (std::string e = scalar(name, value); !e.empty()) return e;
      names.push_back(name);
      values.push_back(value);
      blanks();
      if (take('}')) return end();
      if (!take(',')) return "',' or '}' expected at character " + std::to_string(at_ + 1);
    }
  }

 private:
  // The NUL returned at the end could also be a real character of the text, which is why take
  // tests the position as well.
  char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
  bool take(char c) {
    if (peek() != c || at_ >= text_.size()) return false;
    ++at_;
    return true;
  }
  void blanks() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\r')) ++at_;
  }
  std::string end() {
    blanks();
    return at_ == text_.size() ? std::string() : "text after the object's closing '}'";
  }
  // Reads four hex digits, or returns -1 with at_ unmoved; a valid result is 0 to 0xFFFF, so the
  // two cannot be confused. "00e9" builds up as 0, 0, 14, 14 * 16 + 9 = 233.
  int hex4() {
    if (text_.size() - at_ < 4) return -1;
    int v = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[at_ + i];
      const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    at_ += 4;
    return v;
  }
  std::string string(std::string& out) {
    ++at_;  // the opening quote
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '"') return {};
      // The cast matters where char is signed: without it the bytes of UTF-8 text, 0x80 and up,
      // would be negative and refused as control characters.
      if (static_cast<unsigned char>(c) < 0x20) return "a control character inside a JSON string";
      if (c != '\\') {
        out += c;
        continue;
      }
      // If the text ends after the backslash, peek gives NUL, which falls to the default case and
      // returns before at_ is used again.
      const char e = peek();
      ++at_;
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          int c1 = hex4();
          if (c1 < 0) return "a \\u escape needs four hex digits";
          std::uint32_t code = static_cast<std::uint32_t>(c1);
          // A high surrogate must be followed at once by an escaped low one. D83D and DE00 combine
          // to 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. If hex4 fails, its -1 lies below 0xDC00
          // and is refused by the same test.
          if (c1 >= 0xD800 && c1 < 0xDC00) {
            if (!take('\\') || !take('u')) return "a lone surrogate in a \\u escape";
            const int c2 = hex4();
            if (c2 < 0xDC00 || c2 > 0xDFFF) return "a lone surrogate in a \\u escape";
            code = 0x10000 + ((static_cast<std::uint32_t>(c1) - 0xD800) << 10) + (static_cast<std::uint32_t>(c2) - 0xDC00);
          } else if (c1 >= 0xDC00 && c1 <= 0xDFFF) {
            return "a lone surrogate in a \\u escape";
          }
          append_utf8(out, code);
          break;
        }
        default: return "an unknown escape in a JSON string";
      }
    }
    return "a JSON string without its closing quote";
  }
  // Strings are unescaped, but numbers, true and false are kept as written, so no digits are lost
  // in a conversion. An unquoted value runs up to a comma, brace or blank and is then checked as a
  // whole.
  std::string scalar(const std::string& name, std::string& out) {
    const char c = peek();
    if (c == '"') return string(out);
    if (c == '{' || c == '[') return "\"" + name + "\" holds an object or array; values are strings or numbers";
    const std::size_t start = at_;
    while (at_ < text_.size() && std::string_view(",} \t\r").find(text_[at_]) == std::string_view::npos) ++at_;
    out = std::string(text_.substr(start, at_ - start));
    if (out == "true" || out == "false") return {};
    if (out == "null") return "\"" + name + "\" is null; it needs a value";
    // A JSON number: -?digits(.digits)?([eE][+-]?digits)?
    std::size_t i = 0;
    const auto digits = [&] {
      const std::size_t from = i;
      while (i < out.size() && out[i] >= '0' && out[i] <= '9') ++i;
      return i > from;
    };
    if (i < out.size() && out[i] == '-') ++i;
    // Once a part lacks its digits, number stays false, because the later parts are tried only
    // while it is true. "1." fails for its fraction, and "12ab" because i stops at 2, short of the
    // end.
    bool number = digits();
    if (number && i < out.size() && out[i] == '.') {
      ++i;
      number = digits();
    }
    if (number && i < out.size() && (out[i] == 'e' || out[i] == 'E')) {
      ++i;
      if (i < out.size() && (out[i] == '+' || out[i] == '-')) ++i;
      number = digits();
    }
    if (!number || i != out.size()) return "\"" + name + "\": '" + out + "' is no JSON value";
    return {};
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

TextTable parse_csv(std::string_view text) {
  text = without_bom(text);
  TextTable table;
  std::vector<std::vector<std::string>> records;
  std::vector<std::uint64_t> starts;
  std::vector<std::string> fields;
  std::string field;
  std::uint64_t line = 1;
  std::uint64_t record_line = 1;
  bool in_record = false;
  std::size_t i = 0;
  // Closes the last field and files the record under the line it began on. The fields are cleared
  // after the move, so the vector can be used for the next record.
  const auto end_record = [&] {
    fields.push_back(std::move(field));
    field.clear();
    // A line with nothing on it (a blank line, the end of the file) is no row.
    if (!(fields.size() == 1 && fields[0].empty())) {
      records.push_back(std::move(fields));
      starts.push_back(record_line);
    }
    fields.clear();
    in_record = false;
  };
  while (i < text.size()) {
    if (!in_record) {
      // Fixed at the record's first character, so a record with line ends inside quotes is still
      // reported by its first line.
      record_line = line;
      in_record = true;
    }
    const char c = text[i];
    // A quote opens a quoted field only at the start; in ab"c it is an ordinary character.
    if (c == '"' && field.empty()) {
      const std::uint64_t quote_line = line;
      ++i;
      for (;;) {
        if (i >= text.size()) {
          // Names the line of the opening quote, since by now the line count has run to the end of
          // the text.
          table.error = at_line(quote_line, "a quoted field has no closing quote");
          return table;
        }
        if (text[i] == '"') {
          // A doubled quote stands for one and the field goes on; a single one ends it. "a""b" in
          // the file gives a"b.
          if (i + 1 < text.size() && text[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        if (text[i] == '\n') ++line;
        field += text[i++];
      }
      if (i < text.size() && text[i] != ',' && text[i] != '\n' && !(text[i] == '\r')) {
        table.error = at_line(line, "text after a quoted field's closing quote");
        return table;
      }
      // The field is not stored yet: the comma, the line end or the end of the text that follows
      // does that.
      continue;
    }
    if (c == ',') {
      fields.push_back(std::move(field));
      field.clear();
      ++i;
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      i += 2;
      end_record();
      ++line;
    } else if (c == '\n') {
      ++i;
      end_record();
      ++line;
    } else {
      field += c;
      ++i;
    }
  }
  // The last line may lack its line end. After a trailing comma in_record is still true, so the
  // empty last field is counted too.
  if (in_record) end_record();
  if (records.empty()) {
    table.error = "line 1: no header row";
    return table;
  }
  table.header = records.front();
  for (std::size_t r = 1; r < records.size(); ++r) {
    // A row must have exactly as many fields as the header, so that code reading row.cells by
    // header index stays in range.
    if (records[r].size() != table.header.size()) {
      table.error = at_line(starts[r], std::to_string(records[r].size()) + " fields where the header has " +
                                           std::to_string(table.header.size()));
      return table;
    }
    table.rows.push_back({starts[r], std::move(records[r])});
  }
  return table;
}

TextTable parse_json_lines(std::string_view text) {
  text = without_bom(text);
  TextTable table;
  std::uint64_t line = 0;
  while (!text.empty()) {
    ++line;
    const std::size_t end = text.find('\n');
    std::string_view one = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Blank lines are skipped but have been counted, so messages still give the true line.
    if (one.find_first_not_of(" \t\r") == std::string_view::npos) continue;
    std::vector<std::string> names, values;
    if (std::string why = JsonLine(one).parse(names, values); !why.empty()) {
      table.error = at_line(line, why);
      return table;
    }
    // The first object fixes the names and their order. Later ones may use another order but must
    // give the same names, each once: after {"a":1,"b":2}, the line {"b":4,"a":3} becomes the
    // cells 3, 4.
    if (table.header.empty() && table.rows.empty()) table.header = names;
    TextRow row{line, std::vector<std::string>(table.header.size())};
    std::vector<bool> given(table.header.size(), false);
    for (std::size_t k = 0; k < names.size(); ++k) {
      const auto at = std::find(table.header.begin(), table.header.end(), names[k]);
      if (at == table.header.end()) {
        table.error = at_line(line, "\"" + names[k] + "\" is not a name of the first line");
        return table;
      }
      const std::size_t index = static_cast<std::size_t>(at - table.header.begin());
      // This also catches a name repeated in the first object: find returns its first place both
      // times.
      if (given[index]) {
        table.error = at_line(line, "\"" + names[k] + "\" twice");
        return table;
      }
      given[index] = true;
      row.cells[index] = std::move(values[k]);
    }
    for (std::size_t index = 0; index < given.size(); ++index) {
      if (!given[index]) {
        table.error = at_line(line, "\"" + table.header[index] + "\" is missing");
        return table;
      }
    }
    table.rows.push_back(std::move(row));
  }
  // Reached with an empty header when the text holds only blank lines or empty objects.
  if (line == 0 || table.header.empty()) table.error = "line 1: no JSON object";
  return table;
}
