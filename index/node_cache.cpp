#include "index/node_cache.h"

#include <cstring>

#include "file/file_table.h"
#include "file/io_status.h"
#include "file/positioned_io.h"
#include "file/status_codes.h"
#include "file/system_services.h"
#include "file/types.h"
#include "index/node_damage.h"
#include "index/node_format.h"

namespace {

constexpr std::uint32_t no_position = 0xFFFFFFFF;

void free_slot(NodeBuffer* slot) {
  slot->file_number = -1;
  slot->node_position = no_position;
  slot->buffer_state = buffer_clean;
}

// Least recently used slot; ties go to the lowest slot number.
NodeBuffer* oldest_slot() {
  NodeBuffer* candidate = &node_pool[0];
  for (int i = 1; i < node_buffer_count; ++i)
    if (node_pool[i].buffer_stamp < candidate->buffer_stamp) candidate = &node_pool[i];
  return candidate;
}

// When the smallest stamp is already 1 the subtraction gains nothing; the
// stamps are then replaced by their ranks (1 + the number of smaller stamps),
// which keeps their order and their ties and leaves room above them, as a
// pool never has more than 0x7FFF slots. Returns the largest new stamp.
std::uint16_t rank_scratch[0x8000];

std::uint16_t renumber_by_rank() {
  std::uint16_t largest = 0;
  for (int i = 0; i < node_buffer_count; ++i) {
    const std::uint16_t stamp = node_pool[i].buffer_stamp;
    std::uint16_t rank = 0;
    if (stamp != 0) {
      rank = 1;
      for (int j = 0; j < node_buffer_count; ++j) {
        const std::uint16_t other = node_pool[j].buffer_stamp;
        if (other != 0 && other < stamp) ++rank;
      }
    }
    rank_scratch[i] = rank;
    if (rank > largest) largest = rank;
  }
  for (int i = 0; i < node_buffer_count; ++i) node_pool[i].buffer_stamp = rank_scratch[i];
  return largest;
}

// Another program's write of a node may overlap our read of it, and the
// system then may hand us part of the old image and part of the new (an old
// key count over shifted entries, say: a key would seem missing, and no
// structural check can tell). In a shared file a node is therefore read
// until two successive reads agree. A read that agrees with the image the
// slot still holds of the same node (read and proven, or written by us,
// during an earlier operation) needs no second read: it is that image. That
// spares the second read of the root and the upper levels, which stay in the
// pool and seldom change; a leaf met for the first time is read twice.
constexpr int stable_read_tries = 10;
std::uint8_t second_read[max_node_length];

std::int16_t read_node_image(NodeBuffer* slot, FileControlBlock* member, std::uint32_t position,
                             bool holds_image) {
  FileControlBlock* host = host_block(member);
  const std::uint16_t length = host->header_image.node_length;
  if (!index_is_shared(member)) return file_io(Transfer::read, host, position, slot->node_image, length);
  std::int16_t result = file_io(Transfer::read, host, position, holds_image ? second_read : slot->node_image, length);
  if (result != 0) return result;
  if (holds_image) {
    if (std::memcmp(second_read, slot->node_image, length) == 0) return 0;
    std::memcpy(slot->node_image, second_read, length);
  }
  for (int tries = 0; tries < stable_read_tries; ++tries) {
    result = file_io(Transfer::read, host, position, second_read, length);
    if (result != 0) return result;
    if (std::memcmp(second_read, slot->node_image, length) == 0) break;
    std::memcpy(slot->node_image, second_read, length);
  }
  return 0;
}

}  // namespace

void node_touch(NodeBuffer* slot) {
  ++buffer_counter;
  if (buffer_counter == 0) {
    std::uint16_t smallest = 0xFFFF;
    for (int i = 0; i < node_buffer_count; ++i) {
      const std::uint16_t stamp = node_pool[i].buffer_stamp;
      if (stamp != 0 && stamp < smallest) smallest = stamp;
    }
    if (smallest > 1) {
      const std::uint16_t shift = static_cast<std::uint16_t>(smallest - 1);
      for (int i = 0; i < node_buffer_count; ++i)
        if (node_pool[i].buffer_stamp != 0)
          node_pool[i].buffer_stamp = static_cast<std::uint16_t>(node_pool[i].buffer_stamp - shift);
      buffer_counter = static_cast<std::uint16_t>(0xFFFF - shift);
      ++buffer_counter;
    } else {
      buffer_counter = static_cast<std::uint16_t>(renumber_by_rank() + 1);
    }
  }
  slot->buffer_stamp = buffer_counter;
}

NodeBuffer* node_claim_buffer(NodeBuffer* slot) {
  NodeBuffer* chosen = slot != nullptr ? slot : oldest_slot();
  if (chosen->buffer_state == buffer_changed && node_write_back(chosen) != 0) return nullptr;
  return chosen;
}

NodeBuffer* node_get(std::uint32_t position, FileControlBlock* member, NegativeCount rule) {
  if (position == 0) fatal_error(fatal::node_position_zero);
  NodeBuffer* candidate = &node_pool[0];
  NodeBuffer* match = nullptr;
  // The slot of the last get first: a walk in key order asks for the same
  // leaf once for every key in it. (The scan below finds it all the same.)
  static NodeBuffer* last = nullptr;
  if (last != nullptr && last >= node_pool && last < node_pool + node_buffer_count &&
      last->node_position == position && last->file_number == member->file_number)
    match = last;
  for (int i = 0; match == nullptr && i < node_buffer_count; ++i) {
    NodeBuffer* slot = &node_pool[i];
    if (slot->node_position == position && slot->file_number == member->file_number) {
      match = slot;
      break;
    }
    if (slot->buffer_stamp < candidate->buffer_stamp) candidate = slot;
  }
  if (match != nullptr) {
    if (match->buffer_state == buffer_changed) fatal_error(fatal::node_slot_changed);
    if (index_is_shared(member) && node_load(match, position, member, rule) != 0) return nullptr;
    node_touch(match);
    last = match;
    return match;
  }
  NodeBuffer* slot = node_claim_buffer(candidate);
  if (slot == nullptr) return nullptr;
  if (node_load(slot, position, member, rule) != 0) return nullptr;
  last = slot;
  return slot;
}

std::int16_t node_load(NodeBuffer* slot, std::uint32_t position, FileControlBlock* member,
                       NegativeCount rule) {
  // Geometry and position first: they decide whether the read fits the image.
  if (member_geometry_status(member) != 0 || node_position_status(member, position) != 0) {
    free_slot(slot);
    return io_status;
  }
  const FileHeader& header = member->header_image;
  // Whether the slot holds a sound image of this very node: a failed or
  // refused read frees the slot, so it never counts.
  const bool holds_image = slot->node_position == position && slot->file_number == member->file_number &&
                           slot->buffer_state == buffer_clean;
  slot->node_position = position;
  slot->file_number = member->file_number;
  slot->buffer_state = buffer_clean;
  slot->key_length = header.key_length;
  slot->compression_flags = static_cast<std::int16_t>(header.key_type & 0x0C);
  slot->current_offset = 0;
  slot->current_length = 0;
  slot->current_entry = 0;
  node_touch(slot);

  const std::int16_t result = read_node_image(slot, member, position, holds_image);
  if (result != 0) {
    free_slot(slot);
    return set_io_status(result);
  }
  node_decode_header(slot);
  if (slot->member_number != static_cast<std::int8_t>(header.member_number))
    fatal_error(fatal::read_wrong_member);
  node_set_kind(slot, header, slot->leaf_flag == 1);
  if (slot->key_count < 0 && rule == NegativeCount::fatal_211)
    fatal_error(fatal::negative_count_back);
  if (node_contents_status(slot, member) != 0) {
    free_slot(slot);
    return io_status;
  }
  return 0;
}

std::int16_t node_write_back(NodeBuffer* slot) {
  FileControlBlock* member = lookup_file(slot->file_number);
  if (member == nullptr) return io_status;
  if (member->header_image.member_number != slot->member_number)
    fatal_error(fatal::write_wrong_member);
  FileControlBlock* host = host_block(member);
  const std::uint16_t length = host->header_image.node_length;
  if (length > node_sectors * 128 || length > max_node_length)
    return set_io_status(status::bad_geometry);
  node_encode_header(slot);
  const std::int16_t result = file_io(Transfer::write, host, slot->node_position, slot->node_image, length);
  if (result != 0) {
    // After a failed write the file is the only truth left: the operation
    // that changed this node is being given up, and the undo above us must
    // read the node as it is on disk, not meet a slot it may not touch.
    free_slot(slot);
    return set_io_status(result);
  }
  slot->buffer_state = buffer_clean;
  if (index_is_shared(member)) free_slot(slot);
  return 0;
}

std::int16_t node_write(NodeBuffer* slot, std::int16_t count) {
  if (count < 0) fatal_error(fatal::write_negative_count);
  node_touch(slot);
  slot->buffer_state = buffer_changed;
  slot->key_count = count;
  return node_write_back(slot);
}

void node_forget(NodeBuffer* slot) { free_slot(slot); }

std::uint8_t* node_entry_key(NodeBuffer* slot, std::int16_t entry) {
  if (slot->compression_flags != 0) fatal_error(fatal::compressed_keys);
  const bool pointers = (slot->entry_format & 1) != 0;
  slot->current_entry = entry;
  slot->current_length = static_cast<std::int16_t>(slot->key_length + (pointers ? 4 : 0));
  slot->current_offset = static_cast<std::int16_t>((entry - 1) * slot->current_length);
  return slot->key_area + slot->current_offset + (pointers ? 4 : 0);
}

std::uint8_t* node_high_key(NodeBuffer* slot) {
  if ((slot->entry_format & 1) != 0)
    return slot->key_area + (slot->slot_limit - 1) * (slot->key_length + 4) + 4;
  return slot->key_area + (slot->slot_limit - 1) * slot->key_length;
}

std::uint32_t node_entry_pointer(NodeBuffer* slot, std::int16_t entry) {
  if (slot->entry_format == entry_format_keys_only) fatal_error(fatal::no_entry_pointers);
  return get_u32(node_entry_key(slot, entry) - 4);
}

std::uint32_t node_entry_record(NodeBuffer* slot, std::int16_t entry) {
  const std::uint8_t* key = node_entry_key(slot, entry);
  if ((slot->entry_format & 1) != 0) return get_u32(key - 4);
  return get_u32_be(key + slot->key_length - 4);
}

void key_set_record_offset(std::uint8_t* key, const FileControlBlock* member, RecordOffset offset) {
  put_u32_be(key + member->header_image.key_length - 4, offset);
}

std::uint32_t index_root(FileControlBlock* member) {
  if (index_is_shared(member)) {
    const std::int16_t result = file_read_header(host_block(member));
    if (result != 0) {
      set_io_status(result);
      return 0;
    }
  }
  if (member_geometry_status(member) != 0) return 0;
  return member->header_image.root_node;
}
