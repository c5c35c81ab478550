/*
 * Derives counts and key lists from a database layout in memory and checks the layout against the
 * rules for numbers, names and key lengths. The key lists are built anew at each call and point
 * into the layout, so they hold only while its vectors stay unchanged. The counts build on one
 * another: keys per data file give the index numbers described, these or a declared count give the
 * index file count, and from that comes the control block count that bounds the file numbers in
 * validate_layout. Checks return the first problem as text, or an empty string.
 */
#include "tools/database_model/database_layout.h"

#include <set>

namespace {

constexpr int max_numbers = 50;
constexpr int max_open_numbers = 47;  // data + index numbers; three stay reserved
constexpr int max_keys = 12;
constexpr int max_segments = 7;
constexpr int max_name = 63;
constexpr int max_label = 511;
// Includes the 4 bytes that duplicates add, so the segments of such a key may sum to 60 at most.
constexpr int max_key_length = 64;
constexpr int max_members = 31;

// The limit is inclusive; empty text and text with white space anywhere in it are refused.
bool fits_token(const std::string& text, std::size_t limit) {
  if (text.empty() || text.size() > limit) return false;
  for (char c : text)
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') return false;
  return true;
}

std::string check_key(const KeySpec& key) {
  const std::string which = "key " + std::to_string(key.number);
  if (key.segments.size() > max_segments) return which + ": more than 7 segments";
  int sum = 0;
  for (const SegmentSpec& segment : key.segments) {
    if (segment.position < 0 || segment.length < 0) return which + ": negative segment";
    // The mask drops the flags 0x10 and 0x20, so mode 0x12 is judged as transformation 2.
    const int low = segment.mode & 0x0F;
    if (low != 0 && low != 1 && low != 2 && low != 3 && low != 8 && low != 9)
      return which + ": segment mode not usable for keys built from records";
    sum += segment.length;
  }
  // Segments of 6 and 4 bytes need key length 10, or 14 when the key allows duplicates.
  const int expected = sum + (key.allows_duplicates() ? 4 : 0);
  if (key.key_length != expected) return which + ": key length does not match its segments";
  // Also catches a key without segments: its sum of 0 matches key length 0 above.
  if (key.key_length <= 0 || key.key_length > max_key_length)
    return which + ": key length outside 1 to 64";
  if (!fits_token(key.label, max_label)) return which + ": label unusable";
  return {};
}

}  // namespace

std::vector<const KeySpec*> IndexFileSpec::keys() const {
  std::vector<const KeySpec*> list{&host};
  for (const KeySpec& member : members) list.push_back(&member);
  return list;
}

int DataFileSpec::key_count() const {
  int count = 0;
  for (const IndexFileSpec& index : indexes) count += 1 + static_cast<int>(index.members.size());
  return count;
}

std::vector<const KeySpec*> DataFileSpec::keys() const {
  std::vector<const KeySpec*> list;
  for (const IndexFileSpec& index : indexes)
    for (const KeySpec* key : index.keys()) list.push_back(key);
  return list;
}

int DatabaseLayout::described_index_numbers() const {
  int count = 0;
  for (const DataFileSpec& data : data_files) count += data.key_count();
  return count;
}

// A declared count of 0 counts as declared; only a negative one falls back to the numbers
// described.
int DatabaseLayout::index_file_count() const {
  return declared_index_file_count >= 0 ? declared_index_file_count : described_index_numbers();
}

const DataFileSpec* DatabaseLayout::data_file(FileNumber number) const {
  for (const DataFileSpec& data : data_files)
    if (data.number == number) return &data;
  return nullptr;
}

// The first match in layout order wins. When no key has the number, owner and index are left as
// the caller set them.
const KeySpec* DatabaseLayout::key(FileNumber number, const DataFileSpec** owner,
                                   const IndexFileSpec** index) const {
  for (const DataFileSpec& data : data_files)
    for (const IndexFileSpec& file : data.indexes)
      for (const KeySpec* key : file.keys())
        if (key->number == number) {
          if (owner != nullptr) *owner = &data;
          if (index != nullptr) *index = &file;
          return key;
        }
  return nullptr;
}

KeySpec single_field_key(FileNumber number, std::int16_t position, std::int16_t length,
                         bool duplicates, std::int16_t mode, const std::string& label) {
  KeySpec key;
  key.number = number;
  key.duplicates = duplicates ? 1 : 0;
  // A field of 6 bytes gives key length 6, or 10 with duplicates, which is what check_key expects.
  key.key_length = static_cast<std::int16_t>(length + (duplicates ? 4 : 0));
  key.label = label;
  key.segments.push_back(SegmentSpec{position, length, mode});
  return key;
}

std::string validate_layout(const DatabaseLayout& layout) {
  if (layout.node_buffer_count < 3) return "fewer than 3 node buffers";
  if (layout.node_sectors < 1 || layout.node_sectors > 255) return "node sectors outside 1 to 255";
  // Can fail only with a declared count, since otherwise both sides are the same number.
  if (layout.index_file_count() < layout.described_index_numbers())
    return "index file count below the index numbers described";
  const int open_numbers = static_cast<int>(layout.data_files.size()) + layout.index_file_count();
  if (open_numbers > max_open_numbers) return "more than 47 data and index numbers";
  const int blocks = layout.control_block_count();
  std::set<int> used;
  // Data files and index numbers share one number range, so both go through this one set. With 2
  // data files and 3 keys there are 2 + 3 + 3 = 8 control blocks, and numbers 0 to 7 pass.
  auto take = [&](int number, const std::string& what) -> std::string {
    if (number < 0 || number >= blocks || number >= max_numbers)
      return what + " " + std::to_string(number) + " is not below the control block count " +
             std::to_string(blocks);
    if (!used.insert(number).second) return what + " " + std::to_string(number) + " used twice";
    return {};
  };
  for (const DataFileSpec& data : layout.data_files) {
    if (std::string error = take(data.number, "data file"); !error.empty()) return error;
    if (!fits_token(data.file_name, max_name)) return "data file " + std::to_string(data.number) + ": name unusable";
    if (!fits_token(data.first_label, max_label) || !fits_token(data.second_label, max_label))
      return "data file " + std::to_string(data.number) + ": label unusable";
    if (data.record_length < 6) return "data file " + std::to_string(data.number) + ": record length below 6";
    if (data.key_count() > max_keys) return "data file " + std::to_string(data.number) + ": more than 12 keys";
    for (const IndexFileSpec& index : data.indexes) {
      if (!fits_token(index.file_name, max_name)) return "index " + std::to_string(index.number()) + ": name unusable";
      if (index.members.size() > max_members) return "index " + std::to_string(index.number()) + ": more than 31 members";
      // m counts from 0: behind host 5, members[0] must be number 6 and members[1] number 7.
      for (std::size_t m = 0; m < index.members.size(); ++m)
        if (index.members[m].number != index.number() + static_cast<int>(m) + 1)
          return "index " + std::to_string(index.number()) + ": member " + std::to_string(m + 1) +
                 " is not numbered after its host";
      for (const KeySpec* key : index.keys()) {
        if (std::string error = take(key->number, "index number"); !error.empty()) return error;
        if (std::string error = check_key(*key); !error.empty()) return error;
      }
    }
  }
  return {};
}
