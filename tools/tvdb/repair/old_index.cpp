/*
 * Turns the index files into one searchable list of entries and tests a record's bytes against it.
 * read_old_index makes a slot for each key, has read_member fill it from the leaves, then packs
 * each entry into a 64-bit number and sorts these. entries_at searches that sorted list, and
 * old_index_proves compares the key found there with the one key_value_of builds from the record.
 * The packed numbers hold positions in members, so members must keep its order once the list is
 * built.
 */
#include "tools/tvdb/repair/old_index.h"

#include <algorithm>
#include <cstring>

#include "index/node_format.h"
#include "isam/isam_examine.h"
#include "tools/tvdb/set/raw_file.h"

namespace {

// A tree deeper than this is a loop of interior nodes, not a tree.
constexpr int deepest_tree = 64;

// Reads member `k` of the open index file into `entries`. Empty on success,
// otherwise why the walk stopped (the entries read so far are kept).
std::string read_member(const RawFile& file, const FileHeader& host, int k, OldMemberEntries& entries) {
  FileHeader member;
  if (!file.read_header(k, member)) return "its header cannot be read";
  const bool duplicates = member.duplicate_flag == 1;
  const int key_length = member.key_length;
  // With duplicates the last 4 bytes of a key are the record offset, so at least one byte must
  // remain for the value.
  if (key_length <= (duplicates ? 4 : 0) || key_length > 64) return "its key length " + std::to_string(key_length) + " cannot be used";
  if (static_cast<std::size_t>(key_length) != static_cast<std::size_t>(entries.key->key_length))
    return "its key length " + std::to_string(key_length) + " is not the parameter file's";
  entries.value_length = static_cast<std::size_t>(duplicates ? key_length - 4 : key_length);
  if (member.root_node == 0) return {};  // an empty member
  const std::size_t node_length = host.node_length;
  const std::size_t header_size = inspect_node_header_size();
  // A unique key has its offset in 4 bytes before it, a key with duplicates has it inside. A key
  // length of 12 gives 16-byte entries with 12-byte values when unique, and 12-byte entries with
  // 8-byte values with duplicates.
  const std::size_t entry_size = static_cast<std::size_t>(key_length) + (duplicates ? 0 : 4);
  if (node_length <= header_size + entry_size) return "its node length " + std::to_string(node_length) + " cannot be used";
  // The host header and one header for each further member come before the nodes: with a member
  // count of 2, no node starts before three header sizes.
  const std::uint64_t first_node = file_header_size * (static_cast<std::uint64_t>(std::max<int>(host.member_count, 0)) + 1);
  std::vector<std::uint8_t> node(node_length);
  NodeHeader header;
  const auto read_node = [&](std::uint32_t position) {
    if (position < first_node || !file.read(position, node.data(), node.size())) return false;
    decode_node_header(node.data(), header);
    // The bound on the key count keeps the entry loop below inside the node buffer, whatever a
    // damaged node claims.
    return header.member_number == k && header.key_count >= 0 &&
           static_cast<std::size_t>(header.key_count) * entry_size <= node_length - header_size;
  };

  // Down the leftmost pointers to the first leaf.
  std::uint32_t position = member.root_node;
  for (int level = 0;; ++level) {
    if (level == deepest_tree) return "its tree is deeper than " + std::to_string(deepest_tree) + " levels";
    if (!read_node(position)) return "node " + std::to_string(position) + " cannot be read as one of its nodes";
    if (header.leaf_flag != 0) break;
    if (header.key_count == 0) return "interior node " + std::to_string(position) + " is empty";
    position = get_u32(node.data() + header_size);
  }
  // Along the leaf chain, every node once.
  // read_node has bounded the position by the file's length.
  std::vector<bool> seen(static_cast<std::size_t>(file.length() / node_length + 1), false);
  // The descent leaves the first leaf in the buffer, so each pass takes the entries first and then
  // loads the right neighbour.
  while (true) {
    const std::size_t place = static_cast<std::size_t>(position / node_length);
    if (seen[place]) return "its leaf chain loops at node " + std::to_string(position);
    seen[place] = true;
    for (int e = 0; e < header.key_count; ++e) {
      const std::uint8_t* at = node.data() + header_size + static_cast<std::size_t>(e) * entry_size;
      const std::uint8_t* key = duplicates ? at : at + 4;
      entries.values.insert(entries.values.end(), key, key + entries.value_length);
      // Values and offsets grow together, so value(i) is the key of offsets[i].
      entries.offsets.push_back(duplicates ? get_u32_be(at + key_length - 4) : get_u32(at));
    }
    if (header.right_link == 0) return {};
    position = header.right_link;
    if (!read_node(position)) return "leaf " + std::to_string(position) + " cannot be read as one of its nodes";
    if (header.leaf_flag == 0) return "node " + std::to_string(position) + " on the leaf chain is no leaf";
  }
}

}  // namespace

std::vector<OldIndex::Entry> OldIndex::entries_at(RecordOffset offset) const {
  std::vector<Entry> found;
  // The smallest number an entry of this offset can have, member 0 and entry 0, so the search
  // lands on the first of them.
  const std::uint64_t from = std::uint64_t{offset} << 32;
  for (auto it = std::lower_bound(by_offset.begin(), by_offset.end(), from);
       it != by_offset.end() && (*it >> 32) == offset; ++it) {
    const std::uint32_t low = static_cast<std::uint32_t>(*it);
    // Undoes the packing: member 2, entry 5 is stored as 134217733, which shifted right by 26
    // gives 2 and masked gives 5.
    found.push_back({low >> 26, low & ((1u << 26) - 1)});
  }
  return found;
}

OldIndex read_old_index(const DataFileSpec& data) {
  OldIndex old;
  for (const KeySpec* key : data.keys()) {
    OldMemberEntries entries;
    entries.key = key;
    old.members.push_back(std::move(entries));
  }
  // Counts on through all index files, unreadable ones too, so that each key still meets its own
  // place in members. This relies on data.keys() listing the keys file by file.
  std::size_t next = 0;
  for (const IndexFileSpec& index : data.indexes) {
    const std::vector<const KeySpec*> keys = index.keys();
    RawFile file;
    FileHeader host;
    const bool readable = file.open(index.file_name) && file.read_header(0, host);
    for (std::size_t k = 0; k < keys.size(); ++k, ++next) {
      OldMemberEntries& entries = old.members[next];
      // Header 0 is the host's own, so a member count of 2 allows k from 0 to 2. The host header
      // is looked at only when it was read.
      std::string why = !readable ? "the file cannot be read"
                        : k > static_cast<std::size_t>(std::max<int>(host.member_count, 0))
                            ? "the file has no such member"
                            : read_member(file, host, static_cast<int>(k), entries);
      if (!why.empty())
        old.notes.push_back(index.file_name + " key " + std::to_string(keys[k]->number) + ": " + why +
                            "; its entries were read only as far as that");
    }
  }
  // Member and entry packed below the offset: 6 bits of member (a data file
  // has at most 32 keys), 26 of entry (an index member far past 2^26 entries
  // would need a data file past the 2^31 bytes the format can address).
  for (std::size_t m = 0; m < old.members.size() && m < 64; ++m)
    for (std::size_t e = 0; e < old.members[m].offsets.size() && e < (1u << 26); ++e)
      old.by_offset.push_back((std::uint64_t{old.members[m].offsets[e]} << 32) |
                              (static_cast<std::uint32_t>(m) << 26) | static_cast<std::uint32_t>(e));
  // entries_at needs this order for its binary search; entries of one offset end up by member,
  // then by entry.
  std::sort(old.by_offset.begin(), old.by_offset.end());
  return old;
}

std::vector<std::uint8_t> key_value_of(const std::uint8_t* record, std::size_t record_length, const KeySpec& key) {
  std::vector<std::uint8_t> built;
  for (const SegmentSpec& segment : key.segments) {
    // Negative numbers are ruled out before the casts, which would make them huge. The 64 bytes
    // are the same limit read_member sets for a key.
    if (segment.position < 0 || segment.length < 0 ||
        static_cast<std::size_t>(segment.position) + static_cast<std::size_t>(segment.length) > record_length ||
        built.size() + static_cast<std::size_t>(segment.length) > 64 || !segment_mode_buildable(segment.mode))
      return {};
    built.resize(built.size() + static_cast<std::size_t>(segment.length));
    // The buffer has just grown by this segment, so its part is the last segment.length bytes.
    assemble_segment(record + segment.position, built.data() + built.size() - static_cast<std::size_t>(segment.length),
                     segment.length, segment.mode);
  }
  // A null key is one whose bytes all equal the null byte; a single other byte makes it an
  // ordinary value.
  if (key.null_key_flag == 1 &&
      std::all_of(built.begin(), built.end(), [&](std::uint8_t b) { return b == key.null_key_byte; }))
    return {};
  return built;
}

bool old_index_proves(const OldIndex& old, RecordOffset offset, const std::uint8_t* record,
                      std::size_t record_length) {
  for (const OldIndex::Entry& entry : old.entries_at(offset)) {
    const OldMemberEntries& member = old.members[entry.member];
    const std::vector<std::uint8_t> value = key_value_of(record, record_length, *member.key);
    // The lengths must agree before memcmp, which would otherwise read past the stored value. An
    // empty value, from a null key or unusable segments, proves nothing, but another key's entry
    // still can.
    if (value.size() == member.value_length && !value.empty() &&
        std::memcmp(value.data(), member.value(entry.entry), value.size()) == 0)
      return true;
  }
  return false;
}
