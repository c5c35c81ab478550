/*
 * Converts a layout to the parameter file's text and back. Writing walks data files, index files
 * and members in nested order; reading follows the same nesting, read_data_file calling
 * read_index_file, which calls read_segments and read_members, with one TokenReader passed down as
 * the shared position in the text. Because the text is just tokens, the order of the reads is the
 * format, and append_key and the readers have to change together. The readers return an empty
 * string or the first problem, which goes up unchanged to the caller.
 */
#include "tools/sampledb/parameter_file.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "platform/file_failure.h"
#include "platform/whole_files.h"

namespace {

// The host form carries the file name, member count, extension size and file mode that belong to
// the index file as a whole; a member record leaves them out. The label stands last, after the
// segment count, and the segments follow it.
void append_key(std::ostringstream& out, const KeySpec& key, bool host,
                const IndexFileSpec* index) {
  if (host) {
    out << key.number << ' ' << index->file_name << ' ' << key.key_length << ' '
        << key.label_value << ' ' << key.duplicates << ' ' << index->members.size() << ' '
        << index->extension_size << ' ' << index->file_mode << ' ' << key.null_key_flag << ' '
        << key.null_key_byte << ' ' << key.segments.size() << ' ' << key.label << '\n';
  } else {
    out << key.number << ' ' << key.key_length << ' ' << key.label_value << ' '
        << key.duplicates << ' ' << key.null_key_flag << ' ' << key.null_key_byte << ' '
        << key.segments.size() << ' ' << key.label << '\n';
  }
  for (const SegmentSpec& segment : key.segments)
    out << "  " << segment.position << ' ' << segment.length << ' ' << segment.mode << '\n';
}

// A fixed set of characters, independent of the locale and valid for negative char values, which
// isspace does not accept without a cast.
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

class TokenReader {
 public:
  // Keeps a reference, so the text has to outlive the reader.
  explicit TokenReader(const std::string& text) : text_(text) {}

  // At the end of the text this returns false and leaves token alone; a returned token has at
  // least one character, which lets number() look at token[0].
  bool text(std::string& token) {
    while (at_ < text_.size() && is_space(text_[at_])) ++at_;
    if (at_ >= text_.size()) return false;
    const std::size_t start = at_;
    while (at_ < text_.size() && !is_space(text_[at_])) ++at_;
    token.assign(text_, start, at_ - start);
    return true;
  }

  // A decimal integer with an optional sign that fits 16 bits signed.
  bool number(std::int16_t& value) {
    std::string token;
    if (!text(token)) return false;
    std::size_t i = 0;
    if (token[0] == '+' || token[0] == '-') i = 1;
    // A lone sign is refused, and so is a token over 12 characters. A token that passes may still
    // be beyond a 32-bit long; strtol then clamps to the limit and the range test below refuses
    // it. 32767 is taken, 32768 is not.
    if (i == token.size() || token.size() > 12) return false;
    for (std::size_t k = i; k < token.size(); ++k)
      if (token[k] < '0' || token[k] > '9') return false;
    const long parsed = std::strtol(token.c_str(), nullptr, 10);
    if (parsed < INT16_MIN || parsed > INT16_MAX) return false;
    // Set only on success, so a failed read leaves the caller's value as it was.
    value = static_cast<std::int16_t>(parsed);
    return true;
  }

 private:
  const std::string& text_;
  std::size_t at_ = 0;
};

std::string read_segments(TokenReader& in, KeySpec& key, std::int16_t count) {
  for (int s = 0; s < count; ++s) {
    SegmentSpec segment;
    if (!in.number(segment.position) || !in.number(segment.length) || !in.number(segment.mode))
      return "segment record " + std::to_string(s + 1) + " of key " + std::to_string(key.number) +
             " incomplete";
    key.segments.push_back(segment);
  }
  return {};
}

// The member records behind an index record, each numbered after the host
// and after the one before it.
std::string read_members(TokenReader& in, IndexFileSpec& index, std::int16_t member_count) {
  const KeySpec& host = index.host;
  for (int m = 1; m <= member_count; ++m) {
    KeySpec member;
    std::int16_t segment_count = 0;
    // The operands run left to right and stop at the first failure, so their order is the order of
    // the fields in the record.
    if (!in.number(member.number) || !in.number(member.key_length) ||
        !in.number(member.label_value) || !in.number(member.duplicates) ||
        !in.number(member.null_key_flag) || !in.number(member.null_key_byte) ||
        !in.number(segment_count))
      return "member record " + std::to_string(host.number + m) + " incomplete";
    const std::string member_name = "member " + std::to_string(host.number + m);
    // With host 4 and two members the records must be numbered 5 and 6, in that order.
    if (member.number != host.number + m)
      return member_name + ": record numbered " + std::to_string(member.number);
    if (segment_count < 0 || segment_count > 7) return member_name + ": segment count outside 0 to 7";
    if (!in.text(member.label)) return member_name + ": label missing";
    if (std::string error = read_segments(in, member, segment_count); !error.empty()) return error;
    index.members.push_back(std::move(member));
  }
  return {};
}

// Every key of the index file is as long as its segments, and with
// duplicates 4 bytes longer, for the record offset.
std::string check_key_lengths(const IndexFileSpec& index) {
  for (const KeySpec* key : index.keys()) {
    int sum = 0;
    // Summed as int, so large 16-bit lengths cannot overflow. Segments of 10 and 6 need a key
    // length of 16, or 20 with duplicates.
    for (const SegmentSpec& segment : key->segments) sum += segment.length;
    if (key->key_length != sum + (key->allows_duplicates() ? 4 : 0))
      return "key " + std::to_string(key->number) + ": key length does not match its segments";
  }
  return {};
}

// One index record with its segments and its members, for the keys of the
// data file `which` from `ordinal` on; its numbers must stay below blocks.
std::string read_index_file(TokenReader& in, const std::string& which, int ordinal, std::int16_t key_count,
                            int blocks, IndexFileSpec& index) {
  KeySpec& host = index.host;
  std::int16_t member_count = 0, segment_count = 0;
  if (!in.number(host.number) || !in.text(index.file_name) || !in.number(host.key_length) ||
      !in.number(host.label_value) || !in.number(host.duplicates) ||
      !in.number(member_count) || !in.number(index.extension_size) ||
      !in.number(index.file_mode) || !in.number(host.null_key_flag) ||
      !in.number(host.null_key_byte) || !in.number(segment_count))
    return which + ": index record for key ordinal " + std::to_string(ordinal) + " incomplete";
  const std::string key_name = "index " + std::to_string(host.number);
  if (segment_count < 0 || segment_count > 7) return key_name + ": segment count outside 0 to 7";
  if (member_count < 0 || member_count > 31) return key_name + ": member count outside 0 to 31";
  // The host takes one of the data file's keys and each member another: with a key count of 3 and
  // ordinal 1, one member fits (1 + 1 + 1 = 3) and two do not.
  if (ordinal + 1 + member_count > key_count)
    return key_name + ": its members reach past the data file's key count";
  // Tests the highest number in the group, since read_members makes the numbers consecutive. For 9
  // blocks, host 7 with one member ends at 8 and passes; with two it ends at 9 and is refused.
  if (host.number < 0 || host.number + member_count >= blocks)
    return key_name + ": its numbers reach past the control blocks";
  if (!in.text(host.label)) return key_name + ": label missing";
  if (std::string error = read_segments(in, host, segment_count); !error.empty()) return error;
  if (std::string error = read_members(in, index, member_count); !error.empty()) return error;
  return check_key_lengths(index);
}

// The data-file record numbered record + 1 in the file, with the index
// records of its keys.
std::string read_data_file(TokenReader& in, int record, int blocks, DataFileSpec& data) {
  std::int16_t key_count = 0;
  if (!in.number(data.number) || !in.text(data.file_name) || !in.number(data.record_length) ||
      !in.number(data.extension_size) || !in.number(data.file_mode) || !in.number(key_count))
    return "data-file record " + std::to_string(record + 1) + " incomplete";
  const std::string which = "data file " + std::to_string(data.number);
  if (key_count < 0 || key_count > 12) return which + ": key count outside 0 to 12";
  if (!in.text(data.first_label) || !in.text(data.second_label)) return which + ": label missing";
  int ordinal = 0;
  // key_count counts hosts and members together, so an index with one member moves ordinal on by
  // 2. read_index_file refuses a group that overshoots, so the loop ends exactly at key_count.
  while (ordinal < key_count) {
    IndexFileSpec index;
    if (std::string error = read_index_file(in, which, ordinal, key_count, blocks, index); !error.empty())
      return error;
    ordinal += 1 + static_cast<int>(index.members.size());
    data.indexes.push_back(std::move(index));
  }
  return {};
}

// The header's index file count covers every index number the data files
// describe; a count above them is kept, so that the file is written back as
// it was.
std::string check_index_file_count(DatabaseLayout& layout, std::int16_t index_count) {
  // Needs the data files already in the layout. With four index numbers described, a header count
  // of 3 is refused, 4 needs no note, and 6 is kept in declared_index_file_count.
  if (layout.described_index_numbers() > index_count)
    return "index file count " + std::to_string(index_count) + " is below the " +
           std::to_string(layout.described_index_numbers()) + " index numbers described";
  if (layout.described_index_numbers() != index_count) layout.declared_index_file_count = index_count;
  return {};
}

}  // namespace

// Names and labels go out unquoted, so one that is empty or holds white space would shift the
// tokens for the reader.
std::string format_parameter_file(const DatabaseLayout& layout) {
  std::ostringstream out;
  out << layout.node_buffer_count << ' ' << layout.index_file_count() << ' '
      << layout.node_sectors << ' ' << layout.data_files.size() << '\n';
  for (const DataFileSpec& data : layout.data_files) {
    out << data.number << ' ' << data.file_name << ' ' << data.record_length << ' '
        << data.extension_size << ' ' << data.file_mode << ' ' << data.key_count() << ' '
        << data.first_label << ' ' << data.second_label << '\n';
    for (const IndexFileSpec& index : data.indexes) {
      append_key(out, index.host, true, &index);
      for (const KeySpec& member : index.members) append_key(out, member, false, &index);
    }
  }
  return out.str();
}

std::string write_parameter_file(const std::string& path, const DatabaseLayout& layout) {
  const std::string text = format_parameter_file(layout);
  if (!write_whole_file(path.c_str(), text.data(), text.size()))
    return "cannot write " + path + ": " + file_failure_text(os_last_file_failure());
  return {};
}

std::string parse_parameter_file(const std::string& text, DatabaseLayout& layout) {
  // Reset first, so nothing from an earlier parse remains. A data file is added after its record
  // is read in full, so on failure inside one the layout holds the complete ones before it.
  layout = DatabaseLayout{};
  TokenReader in(text);
  std::int16_t index_count = 0, data_count = 0;
  if (!in.number(layout.node_buffer_count) || !in.number(index_count) ||
      !in.number(layout.node_sectors) || !in.number(data_count))
    return "header record incomplete";
  // The sum is made in int, so two large 16-bit counts cannot wrap around to a small one.
  if (data_count < 0 || index_count < 0 || data_count + index_count > 47)
    return "data file count plus index file count outside 0 to 47";
  const int blocks = data_count + index_count + 3;
  for (int d = 0; d < data_count; ++d) {
    DataFileSpec data;
    if (std::string error = read_data_file(in, d, blocks, data); !error.empty()) return error;
    layout.data_files.push_back(std::move(data));
  }
  return check_index_file_count(layout, index_count);
}

// The layout stays untouched when the file cannot be read, because the reset happens in
// parse_parameter_file.
std::string read_parameter_file(const std::string& path, DatabaseLayout& layout) {
  std::string text;
  if (!read_whole_file(path.c_str(), text)) {
    const FileFailureReport& failure = os_last_file_failure();
    // The usual cause: tvdb run outside the database directory.
    if (failure.kind == FileFailure::no_such_file)
      return "there is no such file here; run tvdb in the database directory, the one that holds it";
    return "cannot read " + path + ": " + file_failure_text(failure);
  }
  // DOS's end-of-file mark ends the text, as it does for the ISAM layer.
  const std::size_t end_mark = text.find('\x1a');
  if (end_mark != std::string::npos) text.resize(end_mark);
  return parse_parameter_file(text, layout);
}
