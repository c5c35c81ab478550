// Reading a parameter file into its description, and writing one from it.
#include "isam/parameter_description.h"

#include <initializer_list>

#include "isam/isam_tables.h"
#include "isam/parameter_tokens.h"

namespace {

// Reads the records in the order of the text. Each step returns false where
// the reading ends, with description.text_end saying why.
class DescriptionReader {
 public:
  DescriptionReader(ParameterStream& stream, ParameterDescription& description)
      : stream_(stream), description_(description) {}

  // Records are appended, so the description must start out empty. A failed step has already set
  // text_end, which is why its result only stops the loop here.
  void read() {
    ParameterDescription& d = description_;
    if (!numbers({&d.node_buffer_count, &d.index_file_count, &d.node_sectors, &d.data_file_count})) {
      end(ParameterTextEnd::header);
      return;
    }
    // More numbers than the open allows: it refuses the header.
    if (d.data_file_count + d.index_file_count >= 48) {
      end(ParameterTextEnd::count_out_of_range);
      return;
    }
    for (int i = 0; i < d.data_file_count; ++i) {
      if (!read_data_file()) return;
    }
  }

 private:
  // Returns false so that a step can record its reason and stop in one statement. The callers
  // above pass the false on without setting another reason, so the innermost one stands.
  bool end(ParameterTextEnd where) {
    description_.text_end = where;
    return false;
  }

  // Stores each number as it is read. After a failure the earlier ones keep their values from the
  // text and the rest their defaults, which is how a partly read record is kept.
  bool numbers(std::initializer_list<std::int16_t*> values) {
    for (std::int16_t* value : values) {
      if (read_number_token(stream_, *value) != TokenResult::ok) return false;
    }
    return true;
  }

  bool text(std::string& token) { return read_text_token(stream_, token) == TokenResult::ok; }

  static bool segment_count_usable(std::int16_t count) { return count >= 0 && count <= max_key_segments; }

  bool read_segments(KeyDescription& key) {
    for (int s = 0; s < key.segment_count; ++s) {
      // The segment stays local until its three numbers are read, so after an early end the key
      // holds fewer segments than segment_count says.
      SegmentDescription segment;
      if (!numbers({&segment.position, &segment.length, &segment.mode})) return end(ParameterTextEnd::segment);
      key.segments.push_back(segment);
    }
    return true;
  }

  bool read_member(IndexFileDescription& index) {
    KeyDescription member;
    if (!numbers({&member.number, &member.key_length, &member.label_value, &member.duplicates,
                  &member.null_key_flag, &member.null_key_byte, &member.segment_count})) {
      return end(ParameterTextEnd::member_numbers);
    }
    // The member is kept once its seven numbers are in, before the count check and the label, so
    // that a failure in either still leaves it in the description.
    index.members.push_back(std::move(member));
    KeyDescription& kept = index.members.back();
    if (!segment_count_usable(kept.segment_count)) return end(ParameterTextEnd::count_out_of_range);
    if (!text(kept.label)) return end(ParameterTextEnd::member_label);
    return read_segments(kept);
  }

  // One index record, its segments and its members, for the keys of `data`
  // from key ordinal `ordinal` on.
  bool read_index_file(DataFileDescription& data, int ordinal) {
    IndexFileDescription index;
    KeyDescription& host = index.host;
    if (!numbers({&host.number})) return end(ParameterTextEnd::index_number);
    // From here on the record is filled in place through kept. The name host still refers to the
    // local that was moved from, so it must not be used below.
    data.index_files.push_back(std::move(index));
    IndexFileDescription& kept = data.index_files.back();
    if (!text(kept.file_name)) return end(ParameterTextEnd::index_name);
    if (!numbers({&kept.host.key_length, &kept.host.label_value, &kept.host.duplicates, &kept.member_count,
                  &kept.extension_size, &kept.file_mode, &kept.host.null_key_flag, &kept.host.null_key_byte,
                  &kept.host.segment_count})) {
      return end(ParameterTextEnd::index_numbers);
    }
    // The host takes one key and each member another. With key_count 5 and ordinal 2, two members
    // reach 5 and fit, while three reach 6 and end the reading.
    if (!segment_count_usable(kept.host.segment_count) || kept.member_count < 0 ||
        ordinal + 1 + kept.member_count > data.key_count) {
      return end(ParameterTextEnd::count_out_of_range);
    }
    if (!text(kept.host.label)) return end(ParameterTextEnd::index_label);
    if (!read_segments(kept.host)) return false;
    for (int m = 0; m < kept.member_count; ++m) {
      if (!read_member(kept)) return false;
    }
    return true;
  }

  bool read_data_file() {
    DataFileDescription data;
    if (!numbers({&data.number})) return end(ParameterTextEnd::data_number);
    description_.data_files.push_back(std::move(data));
    DataFileDescription& kept = description_.data_files.back();
    if (!text(kept.file_name)) return end(ParameterTextEnd::data_name);
    if (!numbers({&kept.record_length, &kept.extension_size, &kept.file_mode, &kept.key_count})) {
      return end(ParameterTextEnd::data_numbers);
    }
    // Zero or a negative count passes and makes the loop below read no index record.
    if (kept.key_count > max_keys_per_file) return end(ParameterTextEnd::count_out_of_range);
    if (!text(kept.first_label)) return end(ParameterTextEnd::data_first_label);
    if (!text(kept.second_label)) return end(ParameterTextEnd::data_second_label);
    int ordinal = 0;
    // With key_count 5, a first index of two members moves ordinal to 3 and a second of one member
    // to 5. The check in read_index_file keeps it from passing key_count, and each round adds at
    // least 1.
    while (ordinal < kept.key_count) {
      if (!read_index_file(kept, ordinal)) return false;
      ordinal += 1 + kept.index_files.back().member_count;
    }
    return true;
  }

  ParameterStream& stream_;
  ParameterDescription& description_;
};

// Each number is followed by a space, so the next token can be appended directly.
void append_numbers(std::string& out, std::initializer_list<int> values) {
  for (int value : values) {
    out += std::to_string(value);
    out += ' ';
  }
}

// Writes the segments the key holds, whatever segment_count says. The indent is for the eye, as
// the reader skips white space.
void append_segments(std::string& out, const KeyDescription& key) {
  for (const SegmentDescription& segment : key.segments) {
    out += "  " + std::to_string(segment.position) + ' ' + std::to_string(segment.length) + ' ' +
           std::to_string(segment.mode) + '\n';
  }
}

}  // namespace

// Keeps addresses into the description, which must outlive this object with its vectors unchanged.
// A level that holds no record stays null and matches nothing; a copy of a record does not match
// either.
ParameterTextEndPlace::ParameterTextEndPlace(const ParameterDescription& description)
    : end_(description.text_end) {
  if (description.data_files.empty()) return;
  last_data_ = &description.data_files.back();
  if (last_data_->index_files.empty()) return;
  last_index_ = &last_data_->index_files.back();
  // Members follow the host's segments in the text, so while those segments were being read there
  // was no member yet and the host is the last key.
  last_key_ = last_index_->members.empty() ? &last_index_->host : &last_index_->members.back();
}

bool isam_describe_parameter_file(const char* parameter_file, ParameterDescription& description) {
  // Cleared before the open, so a file that cannot be opened leaves an empty description, not the
  // previous one.
  description = ParameterDescription{};
  ParameterStream stream;
  if (!open_parameter_stream(stream, parameter_file)) return false;
  DescriptionReader(stream, description).read();
  close_parameter_stream(stream);
  // True means only that the file was opened; a text that ended early shows in text_end.
  return true;
}

ParameterDescription isam_describe_parameter_text(const std::string& text) {
  ParameterDescription description;
  ParameterStream stream;
  open_parameter_text(stream, text);
  DescriptionReader(stream, description).read();
  close_parameter_stream(stream);
  return description;
}

// The order of the fields must stay that of DescriptionReader, which tells them apart by position
// alone.
std::string isam_encode_parameter_description(const ParameterDescription& d) {
  std::string out;
  append_numbers(out, {d.node_buffer_count, d.index_file_count, d.node_sectors});
  // The header's last number is followed by a line end instead of the space append_numbers would
  // add.
  out += std::to_string(d.data_file_count) + '\n';
  for (const DataFileDescription& data : d.data_files) {
    out += std::to_string(data.number) + ' ' + data.file_name + ' ';
    append_numbers(out, {data.record_length, data.extension_size, data.file_mode, data.key_count});
    out += data.first_label + ' ' + data.second_label + '\n';
    for (const IndexFileDescription& index : data.index_files) {
      const KeyDescription& host = index.host;
      out += std::to_string(host.number) + ' ' + index.file_name + ' ';
      append_numbers(out, {host.key_length, host.label_value, host.duplicates, index.member_count,
                           index.extension_size, index.file_mode, host.null_key_flag, host.null_key_byte,
                           host.segment_count});
      out += host.label + '\n';
      append_segments(out, host);
      for (const KeyDescription& member : index.members) {
        append_numbers(out, {member.number, member.key_length, member.label_value, member.duplicates,
                             member.null_key_flag, member.null_key_byte, member.segment_count});
        out += member.label + '\n';
        append_segments(out, member);
      }
    }
  }
  return out;
}
