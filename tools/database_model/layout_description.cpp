/*
 * Converts between a database layout and the ISAM layer's parameter description, and moves
 * parameter files to and from disk through that description. Writing runs from layout to
 * description to encoded text to file; reading runs the other way, with LayoutReader checking each
 * record before it is taken into the layout. Counts are derived from the vectors when writing, and
 * checked against the records present when reading. Functions that can fail return the problem as
 * text, empty on success.
 */
#include "tools/database_model/layout_description.h"

#include "platform/file_failure.h"
#include "platform/whole_files.h"

namespace {

KeyDescription describe_key(const KeySpec& key) {
  KeyDescription d;
  d.number = key.number;
  d.key_length = key.key_length;
  d.label_value = key.label_value;
  d.duplicates = key.duplicates;
  d.null_key_flag = key.null_key_flag;
  d.null_key_byte = key.null_key_byte;
  // Taken from the vector, so the count and the segment records that follow it agree.
  d.segment_count = static_cast<std::int16_t>(key.segments.size());
  d.label = key.label;
  for (const SegmentSpec& segment : key.segments) {
    d.segments.push_back(SegmentDescription{segment.position, segment.length, segment.mode});
  }
  return d;
}

// The reverse of describe_key. The segment count is not carried over, because a KeySpec knows it
// from its vector; callers compare count and records first.
KeySpec key_of(const KeyDescription& d) {
  KeySpec key;
  key.number = d.number;
  key.key_length = d.key_length;
  key.label_value = d.label_value;
  key.duplicates = d.duplicates;
  key.null_key_flag = d.null_key_flag;
  key.null_key_byte = d.null_key_byte;
  key.label = d.label;
  for (const SegmentDescription& segment : d.segments) {
    key.segments.push_back(SegmentSpec{segment.position, segment.length, segment.mode});
  }
  return key;
}

// The tools' checks of a description, in the order of its text, each record
// as far as the text held it.
class LayoutReader {
 public:
  // Keeps a reference to the description, which must therefore outlive the reader.
  explicit LayoutReader(const ParameterDescription& description) : d_(description), ended_(description) {}

  std::string read(DatabaseLayout& layout) {
    if (d_.text_end == ParameterTextEnd::header) return "header record incomplete";
    // Bounds the counts before they are used: the sum of at most 47 keeps the control block count
    // at 50 or less, and a negative count never reaches the loop.
    if (d_.data_file_count < 0 || d_.index_file_count < 0 || d_.data_file_count + d_.index_file_count > 47)
      return "data file count plus index file count outside 0 to 47";
    // Both node values are copied as they stand; their ranges are tested in validate_layout, not
    // here.
    layout.node_buffer_count = d_.node_buffer_count;
    layout.node_sectors = d_.node_sectors;
    blocks_ = d_.data_file_count + d_.index_file_count + 3;
    for (int i = 0; i < d_.data_file_count; ++i) {
      DataFileSpec data;
      if (std::string error = read_data_file(i, data); !error.empty()) return error;
      // Appended only after the whole record has been read, so on an error the layout holds just
      // the data files before the faulty one.
      layout.data_files.push_back(std::move(data));
    }
    // Comes last because it compares the header with the index numbers of all data files together.
    return check_index_file_count(layout);
  }

 private:
  std::string read_segments(const KeyDescription& key) const {
    // The cast needs a count that is not negative; both callers test for 0 to 7 first. With 2 of 3
    // records present the message names segment record 3.
    if (key.segments.size() < static_cast<std::size_t>(key.segment_count))
      return "segment record " + std::to_string(key.segments.size() + 1) + " of key " + std::to_string(key.number) +
             " incomplete";
    return {};
  }

  // The member records behind an index record, each numbered after the host
  // and after the one before it.
  std::string read_members(const IndexFileDescription& file, IndexFileSpec& index) const {
    const KeySpec& host = index.host;
    for (int m = 1; m <= file.member_count; ++m) {
      // Must precede the access below: the member count comes from the text and may promise more
      // records than the text held.
      if (static_cast<std::size_t>(m) > file.members.size())
        return "member record " + std::to_string(host.number + m) + " incomplete";
      const KeyDescription& member = file.members[m - 1];
      const std::string member_name = "member " + std::to_string(host.number + m);
      // Behind host 5 the first member must be number 6. The message names the expected number,
      // then the one found.
      if (member.number != host.number + m) return member_name + ": record numbered " + std::to_string(member.number);
      if (member.segment_count < 0 || member.segment_count > 7) return member_name + ": segment count outside 0 to 7";
      if (ended_.at(member, ParameterTextEnd::member_label)) return member_name + ": label missing";
      if (std::string error = read_segments(member); !error.empty()) return error;
      index.members.push_back(key_of(member));
    }
    return {};
  }

  // Every key of the index file is as long as its segments, and with
  // duplicates 4 bytes longer, for the record offset.
  static std::string check_key_lengths(const IndexFileSpec& index) {
    for (const KeySpec* key : index.keys()) {
      int sum = 0;
      for (const SegmentSpec& segment : key->segments) sum += segment.length;
      // Segments of 8 and 2 bytes need key length 10, or 14 with duplicates.
      if (key->key_length != sum + (key->allows_duplicates() ? 4 : 0))
        return "key " + std::to_string(key->number) + ": key length does not match its segments";
    }
    return {};
  }

  // The index record for the keys of data file `which` from `ordinal` on;
  // its numbers must stay below the control blocks.
  std::string read_index_file(const DataFileDescription& data, std::size_t place, const std::string& which,
                              int ordinal, IndexFileSpec& index) const {
    const std::string incomplete = which + ": index record for key ordinal " + std::to_string(ordinal) + " incomplete";
    // place counts index records while ordinal counts keys; the two drift apart as soon as an
    // index file has members. The message gives the ordinal.
    if (place >= data.index_files.size()) return incomplete;
    const IndexFileDescription& file = data.index_files[place];
    if (ended_.at(file, ParameterTextEnd::index_name) || ended_.at(file, ParameterTextEnd::index_numbers))
      return incomplete;
    const KeyDescription& host = file.host;
    index.file_name = file.file_name;
    index.extension_size = file.extension_size;
    index.file_mode = file.file_mode;
    const std::string key_name = "index " + std::to_string(host.number);
    // The counts are tested before the label and the segments, since the calls below rely on them
    // as loop bounds and sizes.
    if (host.segment_count < 0 || host.segment_count > 7) return key_name + ": segment count outside 0 to 7";
    if (file.member_count < 0 || file.member_count > 31) return key_name + ": member count outside 0 to 31";
    // With 5 keys and ordinal 3, the host is the fourth key and one member still fits (3 + 1 + 1 =
    // 5), while two would make 6. This also keeps the caller's ordinal from passing the key count.
    if (ordinal + 1 + file.member_count > data.key_count)
      return key_name + ": its members reach past the data file's key count";
    // The last member has the highest number, so testing it covers the whole run. With 8 control
    // blocks, host 6 may have one member, number 7, but not two.
    if (host.number < 0 || host.number + file.member_count >= blocks_)
      return key_name + ": its numbers reach past the control blocks";
    if (ended_.at(file, ParameterTextEnd::index_label)) return key_name + ": label missing";
    if (std::string error = read_segments(host); !error.empty()) return error;
    index.host = key_of(host);
    if (std::string error = read_members(file, index); !error.empty()) return error;
    // Waits until host and members are all in the index, because keys() lists them together.
    return check_key_lengths(index);
  }

  // The data-file record numbered record + 1 in the file, with the index
  // records of its keys.
  std::string read_data_file(int record, DataFileSpec& data) const {
    const std::string incomplete = "data-file record " + std::to_string(record + 1) + " incomplete";
    if (static_cast<std::size_t>(record) >= d_.data_files.size()) return incomplete;
    const DataFileDescription& file = d_.data_files[record];
    if (ended_.at(file, ParameterTextEnd::data_name) || ended_.at(file, ParameterTextEnd::data_numbers))
      return incomplete;
    // Copied before the label checks so that later messages can name the data file by its number.
    data.number = file.number;
    data.file_name = file.file_name;
    data.record_length = file.record_length;
    data.extension_size = file.extension_size;
    data.file_mode = file.file_mode;
    const std::string which = "data file " + std::to_string(data.number);
    if (file.key_count < 0 || file.key_count > 12) return which + ": key count outside 0 to 12";
    if (ended_.at(file, ParameterTextEnd::data_first_label) || ended_.at(file, ParameterTextEnd::data_second_label))
      return which + ": label missing";
    data.first_label = file.first_label;
    data.second_label = file.second_label;
    int ordinal = 0;
    // Each pass takes one index record and advances ordinal by its host and members, so the loop
    // ends exactly at the key count. With 4 keys, an index with 2 members and then one without,
    // ordinal runs 0, 3, 4. A key count of 0 reads no index record.
    for (std::size_t place = 0; ordinal < file.key_count; ++place) {
      IndexFileSpec index;
      if (std::string error = read_index_file(file, place, which, ordinal, index); !error.empty()) return error;
      // Has to come before the move below, which may leave the members empty.
      ordinal += 1 + static_cast<int>(index.members.size());
      data.indexes.push_back(std::move(index));
    }
    return {};
  }

  // The header's index file count covers every index number the data files
  // describe; a count above them is kept, so that the file is written back as
  // it was.
  std::string check_index_file_count(DatabaseLayout& layout) const {
    const int index_count = d_.index_file_count;
    if (layout.described_index_numbers() > index_count)
      return "index file count " + std::to_string(index_count) + " is below the " +
             std::to_string(layout.described_index_numbers()) + " index numbers described";
    // On equal counts the declared count stays -1, so the count keeps following the keys if the
    // layout is changed later. A header count of 10 over 7 described numbers is stored as 10.
    if (layout.described_index_numbers() != index_count) layout.declared_index_file_count = index_count;
    return {};
  }

  const ParameterDescription& d_;
  const ParameterTextEndPlace ended_;
  int blocks_ = 0;
};

}  // namespace

ParameterDescription describe_layout(const DatabaseLayout& layout) {
  ParameterDescription d;
  d.node_buffer_count = layout.node_buffer_count;
  // The declared count when there is one, otherwise the number of keys, so a larger count read
  // earlier goes back out unchanged.
  d.index_file_count = static_cast<std::int16_t>(layout.index_file_count());
  d.node_sectors = layout.node_sectors;
  d.data_file_count = static_cast<std::int16_t>(layout.data_files.size());
  for (const DataFileSpec& data : layout.data_files) {
    DataFileDescription file;
    file.number = data.number;
    file.file_name = data.file_name;
    file.record_length = data.record_length;
    file.extension_size = data.extension_size;
    file.file_mode = data.file_mode;
    // Counts keys, members included, not index files: one index file with 2 members gives 3.
    file.key_count = static_cast<std::int16_t>(data.key_count());
    file.first_label = data.first_label;
    file.second_label = data.second_label;
    for (const IndexFileSpec& index : data.indexes) {
      IndexFileDescription described;
      described.file_name = index.file_name;
      described.extension_size = index.extension_size;
      described.file_mode = index.file_mode;
      described.member_count = static_cast<std::int16_t>(index.members.size());
      described.host = describe_key(index.host);
      for (const KeySpec& member : index.members) described.members.push_back(describe_key(member));
      file.index_files.push_back(std::move(described));
    }
    d.data_files.push_back(std::move(file));
  }
  return d;
}

std::string layout_of_description(const ParameterDescription& description, DatabaseLayout& layout) {
  // Starts from the defaults, so neither data files nor a declared count from an earlier use of
  // the same object survive.
  layout = DatabaseLayout{};
  return LayoutReader(description).read(layout);
}

std::string format_parameter_file(const DatabaseLayout& layout) {
  return isam_encode_parameter_description(describe_layout(layout));
}

// Writes the layout as given, without checking it; a caller that needs the rules kept calls
// validate_layout first.
std::string write_parameter_file(const std::string& path, const DatabaseLayout& layout) {
  const std::string text = format_parameter_file(layout);
  if (!write_whole_file(path.c_str(), text.data(), text.size()))
    return "cannot write " + path + ": " + file_failure_text(os_last_file_failure());
  return {};
}

std::string parse_parameter_file(const std::string& text, DatabaseLayout& layout) {
  return layout_of_description(isam_describe_parameter_text(text), layout);
}

// When the file cannot be read, the layout keeps its old contents; it is reset only once there is
// text to parse.
std::string read_parameter_file(const std::string& path, DatabaseLayout& layout) {
  std::string text;
  if (!read_whole_file(path.c_str(), text)) {
    const FileFailureReport& failure = os_last_file_failure();
    // The usual cause: tvdb run outside the database directory.
    if (failure.kind == FileFailure::no_such_file)
      return "there is no such file here; run tvdb in the database directory, the one that holds it";
    return "cannot read " + path + ": " + file_failure_text(failure);
  }
  return parse_parameter_file(text, layout);
}
