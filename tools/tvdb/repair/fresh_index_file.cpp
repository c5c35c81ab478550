/*
 * Reads the host header and the member headers of an existing index file, checks that they can be
 * used, and turns them into the bytes of an empty index file. A failed check returns its reason at
 * once. The output struct may by then hold headers or notes already, so it is complete only when
 * an empty string comes back.
 */
#include "tools/tvdb/repair/fresh_index_file.h"

#include "file/create_files.h"
#include "isam/isam_examine.h"
#include "platform/file_failure.h"
#include "tools/tvdb/set/raw_file.h"

std::string make_fresh_index_file(const std::string& path, FreshIndexFile& fresh) {
  RawFile file;
  if (!file.open(path)) return "cannot be opened: " + file_failure_text(os_last_file_failure());
  FileHeader host;
  if (!file.read_header(0, host)) return "its header cannot be read";
  if (host.format_word != expected_format) return "its header is damaged: the file does not begin as a file of this database does";
  if (host.file_type != file_type_index) return "its header is not an index file's";
  // The count bounds the loop that reads the members, so a damaged one has to stop here; 31
  // members and the host make 32 headers at most.
  if (host.member_count < 0 || host.member_count > 31) return "its header is damaged: it gives " + std::to_string(host.member_count) + " members, where 0 to 31 can be";
  if (host.node_length < inspect_node_header_size() + 8) return "its header is damaged: its node length " + std::to_string(host.node_length) + " cannot be used";
  fresh.old_headers.assign(1, host);
  for (int k = 1; k <= host.member_count; ++k) {
    FileHeader member;
    if (!file.read_header(k, member)) return "the header of member " + std::to_string(k) + " cannot be read";
    fresh.old_headers.push_back(member);
  }

  // Limits are mended in this copy, because old_headers must stay as the file gave them:
  // complete_new_index_file takes the mode bytes from there.
  std::vector<FileHeader> headers = fresh.old_headers;
  for (std::size_t k = 0; k < headers.size(); ++k) {
    FileHeader& header = headers[k];
    if (header.key_length <= 0 || header.key_length > 64)
      return "member " + std::to_string(k) + ": key length " + std::to_string(header.key_length) + " cannot be used";
    if (inspect_index_member_geometry(host.node_length, header) != 0) {
      derive_index_limits(host.node_length,
                          IndexMemberGeometry{header.key_length, header.key_type, header.duplicate_flag}, header);
      // Inspected a second time, since a key can be too long for the node whatever limits are
      // derived.
      if (inspect_index_member_geometry(host.node_length, header) != 0)
        return "member " + std::to_string(k) + ": key length does not fit the node length";
      fresh.notes.push_back("member " + std::to_string(k) + ": its limits could not be used; derived anew");
    }
  }
  fresh.bytes = empty_index_file_image(headers);
  return {};
}
