/*
 * Builds the bytes of an empty data or index file in memory and writes them in one go. The
 * caller's geometry becomes one header per data file or index member, the headers are checked
 * before the disk is touched, and they are then encoded into a zero-filled image reaching up to
 * the first record or node. Both end fields of a header name the byte just before that position.
 * Failures come back as text, success as an empty string.
 */
#include "file/create_files.h"

#include <algorithm>

#include "file/control_block.h"
#include "file/header_geometry.h"
#include "file/record_space.h"
#include "platform/dos_names.h"
#include "platform/whole_files.h"

namespace {

// Position of the first node: the first multiple of node_length at or after
// the headers, so that every node has a lock byte (offset / node_length) of
// its own and no node shares one with the headers.
std::uint32_t first_node_position(std::uint16_t node_length, std::size_t member_total) {
  const std::uint32_t headers_end = static_cast<std::uint32_t>(file_header_size * member_total);
  // empty_index_header gets here before create_index_file has checked the geometry, so a zero
  // length must not reach the division.
  if (node_length == 0) return headers_end;
  // Rounds up: headers ending at 384 with nodes of 256 bytes give 639 / 256 * 256 = 512, while
  // headers ending at 256 stay at 256.
  return (headers_end + node_length - 1) / node_length * node_length;
}

std::string write_new_file(const std::string& path, const std::vector<std::uint8_t>& bytes,
                           bool overwrite) {
  if (!overwrite) {
    const ResolvedName existing = resolve_dos_name(path.c_str(), NamePurpose::create);
    if (existing.exists) return "file exists: " + existing.path;
  }
  if (!write_whole_file(path.c_str(), bytes.data(), bytes.size()))
    return "cannot write " + path + ": " + file_failure_text(os_last_file_failure());
  return {};
}

}  // namespace

void derive_index_limits(std::uint16_t node_length, const IndexMemberGeometry& member,
                         FileHeader& header) {
  // The entry sizes below are computed from the header, so key length and duplicate flag have to
  // be in it first.
  header.key_length = member.key_length;
  header.duplicate_flag = member.duplicate_flag;
  const int key_area = static_cast<int>(node_length) - node_header_size;
  const int leaf_entry = leaf_entry_size(header);
  const int branch_entry = branch_entry_size(header);
  // A node of 14 bytes or less has no key area, and an entry size of 0 would divide by zero; such
  // geometry gets zero limits.
  if (key_area <= 0 || leaf_entry <= 0 || branch_entry <= 0) {
    header.leaf_key_limit = header.branch_key_limit = 0;
    header.leaf_byte_limit = header.branch_byte_limit = 0;
    return;
  }
  // The leaf's last slot holds its high key; the entries may fill the slots
  // before it. An insertion overruns by one entry before the split, which the
  // high-key slot (leaves) or the spare bytes behind the image (interior) take.
  const int leaf_slots = key_area / leaf_entry;
  const int branch_slots = key_area / branch_entry;
  header.leaf_key_limit = static_cast<std::int16_t>(leaf_slots);
  header.branch_key_limit = static_cast<std::int16_t>(branch_slots);
  // One slot is held back from the byte limit: a 512-byte node has 498 bytes of key area, so
  // 12-byte entries give 41 slots and a limit of 40 * 12 = 480 bytes. A single slot leaves 0.
  header.leaf_byte_limit =
      static_cast<std::uint16_t>(leaf_slots > 1 ? (leaf_slots - 1) * leaf_entry : 0);
  header.branch_byte_limit =
      static_cast<std::uint16_t>(branch_slots > 1 ? (branch_slots - 1) * branch_entry : 0);
}

FileHeader empty_data_header(const DataFileGeometry& geometry) {
  FileHeader header;
  header.format_word = expected_format;
  header.record_length = geometry.record_length;
  header.extension_size = geometry.extension_size;
  header.file_mode = geometry.file_mode;
  header.file_type = file_type_data;
  const std::int32_t last = static_cast<std::int32_t>(first_record_position(geometry.record_length)) - 1;
  header.last_used_byte = last;
  header.physical_end = static_cast<std::uint32_t>(last);
  return header;
}

FileHeader empty_index_header(const IndexFileGeometry& geometry, int member) {
  FileHeader header;
  header.format_word = expected_format;
  header.node_length = geometry.node_length;
  header.extension_size = geometry.extension_size;
  header.file_mode = geometry.file_mode;
  header.file_type = file_type_index;
  // Throws when the member number is out of range, which also keeps an empty member list from
  // reaching size() - 1 below.
  const IndexMemberGeometry& own = geometry.members.at(static_cast<std::size_t>(member));
  header.key_type = own.key_type;
  derive_index_limits(geometry.node_length, own, header);
  const std::int32_t last =
      static_cast<std::int32_t>(first_node_position(geometry.node_length, geometry.members.size())) - 1;
  header.last_used_byte = last;
  header.physical_end = static_cast<std::uint32_t>(last);
  // Only the host header counts the further members.
  header.member_count =
      member == 0 ? static_cast<std::int16_t>(geometry.members.size() - 1) : std::int16_t{0};
  header.member_number = static_cast<std::int16_t>(member);
  return header;
}

std::vector<std::uint8_t> empty_data_file_image(const FileHeader& header) {
  // Never shorter than a header, whatever the record length yields, because the header is encoded
  // into this buffer.
  std::vector<std::uint8_t> bytes(std::max<std::size_t>(first_record_position(header.record_length), file_header_size), 0);
  encode_file_header(header, bytes.data());
  return bytes;
}

// Resets the counts, links and end positions, so headers taken from a file in use also give an
// empty file. The geometry fields pass through, and so does member 0's member_count, which must
// already fit the number of headers.
std::vector<std::uint8_t> empty_index_file_image(const std::vector<FileHeader>& headers) {
  if (headers.empty()) return {};
  // The first header's node length places the first node for all members, since they share one
  // file.
  const std::uint32_t first_node = first_node_position(headers[0].node_length, headers.size());
  std::vector<std::uint8_t> bytes(first_node, 0);
  for (std::size_t k = 0; k < headers.size(); ++k) {
    FileHeader header = headers[k];
    header.member_number = static_cast<std::int16_t>(k);
    if (k > 0) header.member_count = 0;
    header.update_flag = 0;
    header.entry_count = 0;
    header.deleted_chain_head = 0;
    header.root_node = 0;
    header.last_used_byte = static_cast<std::int32_t>(first_node) - 1;
    header.physical_end = first_node - 1;
    encode_file_header(header, bytes.data() + file_header_size * k);
  }
  return bytes;
}

std::string create_data_file(const std::string& path, const DataFileGeometry& geometry,
                             bool overwrite) {
  FileHeader header = empty_data_header(geometry);
  if (check_data_geometry(header) != 0) return "record length unusable";
  return write_new_file(path, empty_data_file_image(header), overwrite);
}

std::string create_index_file(const std::string& path, const IndexFileGeometry& geometry,
                              bool overwrite) {
  if (geometry.members.empty() || geometry.members.size() > 32)
    return "an index file has 1 to 32 members";
  std::vector<FileHeader> headers;
  for (std::size_t k = 0; k < geometry.members.size(); ++k) {
    const IndexMemberGeometry& member = geometry.members[k];
    // Bit 0x10 is masked only for this test: 0x11 counts as type 1, and the header still stores
    // 0x11.
    const int type = member.key_type & ~0x10;
    if (type != 0 && type != 1) return "key type unusable in member " + std::to_string(k);
    headers.push_back(empty_index_header(geometry, static_cast<int>(k)));
    // Each member is checked against the shared node length, and one misfit stops the creation
    // before anything is written.
    if (check_index_member_geometry(geometry.node_length, headers.back()) != 0)
      return "node length and key length do not fit in member " + std::to_string(k);
  }
  return write_new_file(path, empty_index_file_image(headers), overwrite);
}
