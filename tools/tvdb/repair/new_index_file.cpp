/*
 * Builds the replacement for an index file under its rebuild name, in steps that rely on each
 * other. prepare_new_index_file fills the NewIndexFile, write_empty_image puts its headers on
 * disk, build_member_tree adds one tree per call, and complete_new_index_file restores the modes
 * and syncs. The host header in the struct carries the used area from one tree to the next, so the
 * trees have to be built one after another with the same struct.
 */
#include "tools/tvdb/repair/new_index_file.h"

#include <algorithm>
#include <numeric>

#include "file/slot_format.h"
#include "index/index_bottom_up.h"
#include "isam/isam_examine.h"
#include "platform/file_failure.h"
#include "platform/whole_files.h"
#include "tools/tvdb/repair/key_order.h"
#include "tools/tvdb/repair/leftover_files.h"
#include "tools/tvdb/set/raw_file.h"

namespace {

// The nodes of a tree, written in position order, gathered into large writes.
class NodeStream {
 public:
  explicit NodeStream(std::string path) : path_(std::move(path)) {}
  // The node at position, which must follow the one before (or start behind
  // what the stream has written). false when a write failed.
  bool put(std::uint32_t position, const std::uint8_t* node, std::size_t length) {
    // A position that does not continue the gathered bytes sends them out first. With start_ 1024
    // and 1024 bytes pending, position 2048 is appended, while 4096 causes a flush and a new
    // start.
    if (position != start_ + pending_.size() && !flush()) return false;
    if (pending_.empty()) start_ = position;
    pending_.insert(pending_.end(), node, node + length);
    return pending_.size() < gather_bytes || flush();
  }
  // Writes what is gathered, then 0xFF behind the used area up to the
  // header's physical end, as the engine's growth of the file leaves it.
  bool finish(const FileHeader& host) {
    if (!flush()) return false;
    // Both header fields name a last byte, not the one behind it: 4095 and 8191 give 4096 bytes of
    // fill from 4096 on. The cast comes before the 1 is added, so the sum cannot wrap in a
    // narrower type.
    const std::uint64_t used_end = static_cast<std::uint64_t>(host.last_used_byte) + 1;
    const std::uint64_t physical = static_cast<std::uint64_t>(host.physical_end) + 1;
    if (physical <= used_end) return true;
    const std::vector<std::uint8_t> released(physical - used_end, prefill_byte);
    return write_file_at(path_, used_end, released.data(), released.size());
  }

 private:
  static constexpr std::size_t gather_bytes = 1u << 20;
  bool flush() {
    if (pending_.empty()) return true;
    if (!write_file_at(path_, start_, pending_.data(), pending_.size())) return false;
    // start_ can stay as it is, because put sets it anew whenever the buffer is empty.
    pending_.clear();
    return true;
  }
  std::string path_;
  std::uint64_t start_ = 0;
  std::vector<std::uint8_t> pending_;
};

}  // namespace

void sort_keys(FileNumber key, SortedKeys& sorted) {
  sorted.order.resize(sorted.offsets.size());
  // The indexes must start out ascending, as sort_in_key_order uses them to keep equal keys in
  // gathering order.
  std::iota(sorted.order.begin(), sorted.order.end(), 0u);
  sort_in_key_order(key, sorted.key_length, sorted.order, [&](std::uint32_t i) { return sorted.key(i); });
}

std::string prepare_new_index_file(const IndexFileSpec& index, NewIndexFile& file) {
  file.index_file = &index;
  file.new_name = index.file_name + rebuild_suffix;
  if (std::string error = make_fresh_index_file(index.file_name, file.fresh); !error.empty()) return error;
  // Taken from the empty image, not from old_headers, which still describe the old trees.
  decode_file_header(file.fresh.bytes.data(), file.host);
  return {};
}

std::string write_empty_image(const NewIndexFile& file) {
  if (write_whole_file(file.new_name.c_str(), file.fresh.bytes.data(), file.fresh.bytes.size())) return {};
  return "cannot write " + file.new_name + ": " + file_failure_text(os_last_file_failure());
}

std::string build_member_tree(NewIndexFile& file, int member, const SortedKeys& keys,
                              const std::function<void(std::size_t)>& each_key) {
  FileHeader& host = file.host;
  // Member 0 is the file's own header, which also keeps the used area.
  FileHeader other_member;
  if (member > 0)
    decode_file_header(file.fresh.bytes.data() + file_header_size * static_cast<std::size_t>(member), other_member);
  // For member 0 both names mean the same object, so a change to one shows in the other.
  FileHeader& header = member > 0 ? other_member : host;
  NodeStream stream(file.new_name);
  const BottomUpKey key_at = [&](std::size_t i, std::uint32_t& record) {
    each_key(i);
    const std::uint32_t entry = keys.order[i];
    record = keys.offsets[entry];
    return keys.key(entry);
  };
  const BottomUpWrite write = [&](std::uint32_t position, const std::uint8_t* node) {
    return stream.put(position, node, host.node_length);
  };
  // The count is the size of keys.order, so sort_keys must have run before; otherwise the tree
  // would be built without keys.
  std::string error = build_member_bottom_up(host, header, keys.order.size(), key_at, write);
  if (!error.empty()) return error;
  if (!stream.finish(host)) return "cannot write " + file.new_name;
  // The headers are written after the nodes, so a failed node write leaves those in the file as
  // they were.
  std::uint8_t bytes[file_header_size];
  encode_file_header(header, bytes);
  bool ok = write_file_at(file.new_name, file_header_size * static_cast<std::uint64_t>(member), bytes, sizeof bytes);
  encode_file_header(host, bytes);
  ok = ok && (member == 0 || write_file_at(file.new_name, 0, bytes, sizeof bytes));
  if (!ok) return "cannot write the headers of " + file.new_name;
  return {};
}

bool complete_new_index_file(const NewIndexFile& file) {
  bool ok = true;
  for (std::size_t k = 0; k < file.fresh.old_headers.size(); ++k) {
    std::uint8_t bytes[file_header_size];
    encode_file_header(file.fresh.old_headers[k], bytes);
    // Only the mode bytes are replaced. Writing the whole old header would undo what the tree
    // builds stored in it.
    ok = ok && write_file_at(file.new_name, file_header_size * k + file_mode_offset, bytes + file_mode_offset,
                             file_mode_size);
  }
  return ok && sync_file(file.new_name);
}
