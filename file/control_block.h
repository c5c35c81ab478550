// The control-block table (one FileControlBlock per file number), the node
// pool shared by every index file, and the file layer's global counters. All
// of it is sized once by file_layer_init and released by file_layer_release.
#pragma once

#include <cstdint>

#include "file/file_header.h"
#include "file/types.h"

constexpr int file_name_capacity = 64;  // 63 characters and the terminating zero

// Block states.
constexpr char block_free = 'n';
constexpr char block_open = 'y';
constexpr char block_virtual = 'v';  // open, but the host's handle was closed to save handles

struct FileControlBlock {
  FileHeader header_image;                  // the file's header (member k: member k's header)
  char file_name[file_name_capacity] = {};  // host blocks only
  std::int32_t file_position = -1;          // cached handle position, -1 = unknown
  std::uint32_t current_node = 0;           // index members: leaf of the current key
  FileNumber file_number = 0;
  std::uint16_t use_stamp = 0;              // 0 = not a candidate for closing
  std::int16_t current_index_entry = 0;     // index members: entry of the current key
  std::uint16_t serial_position = 0;        // data files: 1 + record position of the serial field
  char block_state = block_free;
  std::int16_t os_handle = -1;              // -1 in member blocks
  // Host blocks: the file's length when the system was last asked; 0 = not
  // asked since the open. Only an upper bound for walks along links, so it
  // is asked again only when a walk goes past it.
  std::int64_t length_seen = 0;
  // Host blocks: a number no earlier open (or reopen) of any file had, so
  // that what the layers above keep of a file is not taken for another file
  // opened under the same number later.
  std::uint32_t open_serial = 0;
};

// Buffer states.
constexpr char buffer_clean = 'n';
constexpr char buffer_changed = 'y';

// Extra bytes behind every node image: room for the one entry (64 key bytes and
// a 4-byte pointer) by which an insertion overruns a node before it is split.
constexpr int node_image_spare = 68;
constexpr int node_header_size = 14;

struct NodeBuffer {
  std::uint32_t node_position = 0;  // 0xFFFFFFFF after a write in shared mode
  FileNumber file_number = -1;      // member whose node is held; -1 = slot free
  std::uint16_t buffer_stamp = 0;   // buffer_counter at the last touch; 0 = never used
  std::int16_t key_length = 0;
  std::int16_t slot_limit = 0;      // leaf_key_limit or branch_key_limit
  std::uint16_t byte_limit = 0;     // leaf_byte_limit or branch_byte_limit
  std::int16_t compression_flags = 0;
  std::int16_t current_offset = 0;
  std::int16_t current_length = 0;
  char buffer_state = buffer_clean;
  std::uint8_t* key_area = nullptr;    // node_image + 14
  std::uint8_t* node_image = nullptr;  // node_sectors * 128 + 68 bytes
  std::uint8_t entry_format = 0;       // bit 0: every entry begins with a 4-byte pointer
  std::int16_t current_entry = 0;
  // Working copy of the node's 14-byte header.
  std::uint32_t right_link = 0;
  std::uint32_t left_link = 0;
  std::int16_t key_count = 0;
  std::uint16_t bytes_used = 0;
  std::uint8_t leaf_flag = 0;
  std::int8_t member_number = 0;
};

// The tables. control_blocks is null while the file layer is not started.
extern FileControlBlock* control_blocks;
extern NodeBuffer* node_pool;
extern std::int16_t file_count;
extern std::int16_t node_buffer_count;
extern std::int16_t node_sectors;
extern std::uint16_t expected_format_word;
extern std::uint16_t use_counter;
extern std::int16_t open_handle_count;
extern std::uint16_t buffer_counter;  // the index engine draws buffer stamps from it

// Sizes the tables and the node pool for one open set. 0 or status (10, 11, 125).
[[nodiscard]] std::int16_t file_layer_init(std::int16_t buffer_count, std::int16_t block_count,
                                           std::int16_t sectors);
// Releases everything file_layer_init took, so that it may be called again.
// Closes nothing: callers close their files first.
void file_layer_release();

// The host block of any block: the block itself, or member_number blocks
// before it. file_open makes sure that member k's header says k; a block
// whose number would lead outside the table is its own host. Inline: every
// call of the file layer stamps its host's use.
inline FileControlBlock* host_block(FileControlBlock* block) {
  const std::int16_t member = block->header_image.member_number;
  if (member <= 0 || control_blocks == nullptr || member > block - control_blocks) return block;
  return block - member;
}
