/*
 * Builds in memory the front of an empty index file from the headers of an existing one. The host
 * header is read and checked first, because its member count and node length steer all that
 * follows. The member headers are then collected, and each is copied, given new limits where its
 * own do not hold, emptied of counts and links, and encoded into the byte image. Nothing is
 * written to disk. A returned reason means failure, and fresh may then be partly filled.
 */
#include "tools/tvdb/fresh_index_file.h"

#include "platform/file_failure.h"
#include "isam/isam_examine.h"
#include "tools/dbfiles/create_files.h"
#include "tools/tvdb/raw_file.h"

std::string make_fresh_index_file(const std::string& path, FreshIndexFile& fresh) {
  RawFile file;
  if (!file.open(path)) return "cannot be opened: " + file_failure_text(os_last_file_failure());
  FileHeader host;
  if (!file.read_header(0, host)) return "its header cannot be read";
  if (host.format_word != expected_format) return "its header is damaged: the file does not begin as a file of this database does";
  if (host.file_type != file_type_index) return "its header is not an index file's";
  if (host.member_count < 0 || host.member_count > 31) return "its header is damaged: it gives " + std::to_string(host.member_count) + " members, where 0 to 31 can be";
  if (host.node_length < inspect_node_header_size() + 8) return "its header is damaged: its node length " + std::to_string(host.node_length) + " cannot be used";
  fresh.old_headers.assign(1, host);
  for (int k = 1; k <= host.member_count; ++k) {
    FileHeader member;
    if (!file.read_header(k, member)) return "the header of member " + std::to_string(k) + " cannot be read";
    fresh.old_headers.push_back(member);
  }

  const std::uint32_t headers_end = file_header_size * static_cast<std::uint32_t>(fresh.old_headers.size());
  // Rounds the headers up to whole nodes: 384 bytes of headers with a node length of 512 give (384
  // + 511) / 512 * 512 = 512. The node length check above also keeps this from dividing by zero.
  const std::uint32_t first_node = (headers_end + host.node_length - 1) / host.node_length * host.node_length;
  fresh.bytes.assign(first_node, 0);
  for (std::size_t k = 0; k < fresh.old_headers.size(); ++k) {
    FileHeader header = fresh.old_headers[k];
    if (header.key_length <= 0 || header.key_length > 64)
      return "member " + std::to_string(k) + ": key length " + std::to_string(header.key_length) + " cannot be used";
    if (inspect_index_member_geometry(host.node_length, header) != 0) {
      derive_index_limits(host.node_length,
                          IndexMemberGeometry{header.key_length, header.key_type, header.duplicate_flag}, header);
      if (inspect_index_member_geometry(host.node_length, header) != 0)
        return "member " + std::to_string(k) + ": key length does not fit the node length";
      fresh.notes.push_back("member " + std::to_string(k) + ": its limits could not be used; derived anew");
    }
    header.member_number = static_cast<std::int16_t>(k);
    if (k > 0) header.member_count = 0;
    header.update_flag = 0;
    header.entry_count = 0;
    header.deleted_chain_head = 0;
    header.root_node = 0;
    // Both ends name the last byte, not a length, so the file ends just before first_node.
    header.last_used_byte = static_cast<std::int32_t>(first_node) - 1;
    header.physical_end = first_node - 1;
    encode_file_header(header, fresh.bytes.data() + file_header_size * k);
  }
  return {};
}
