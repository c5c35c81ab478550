#include "file/control_block.h"

#include <cstdlib>
#include <new>

#include "file/held_writes.h"
#include "file/io_status.h"
#include "file/status_codes.h"
#include "file/system_services.h"

FileControlBlock* control_blocks = nullptr;
NodeBuffer* node_pool = nullptr;
std::int16_t file_count = 0;
std::int16_t node_buffer_count = 0;
std::int16_t node_sectors = 0;
std::uint16_t expected_format_word = expected_format;
std::uint16_t use_counter = 0;
std::int16_t open_handle_count = 0;
std::uint16_t buffer_counter = 0;

namespace {

constexpr int sector_size = 128;

// The image area may pass 64 KB, so it is taken by byte count rather than
// through the 16-bit mem_alloc.
std::uint8_t* node_image_area = nullptr;

std::size_t image_stride(std::int16_t sectors) {
  return static_cast<std::size_t>(sectors) * sector_size + node_image_spare;
}

}  // namespace

std::int16_t file_layer_init(std::int16_t buffer_count, std::int16_t block_count,
                             std::int16_t sectors) {
  expected_format_word = expected_format;
  set_io_status(status::ok);
  if (buffer_count < 3 || sectors < 1 || block_count < 0)
    return set_io_status(status::bad_layer_counts);
  if (control_blocks != nullptr) return set_io_status(status::layer_already_started);

  auto* slots = static_cast<NodeBuffer*>(
      std::calloc(static_cast<std::size_t>(buffer_count), sizeof(NodeBuffer)));
  if (slots == nullptr) return set_io_status(status::no_memory);
  // A table of 0 blocks still exists, so that a second start is refused.
  auto* blocks = static_cast<FileControlBlock*>(
      std::calloc(block_count > 0 ? static_cast<std::size_t>(block_count) : 1,
                  sizeof(FileControlBlock)));
  if (blocks == nullptr) {
    std::free(slots);
    return set_io_status(status::no_memory);
  }
  auto* area = static_cast<std::uint8_t*>(
      std::calloc(static_cast<std::size_t>(buffer_count), image_stride(sectors)));
  if (area == nullptr) {
    std::free(blocks);
    std::free(slots);
    return set_io_status(status::no_memory);
  }

  node_pool = slots;
  control_blocks = blocks;
  node_image_area = area;
  node_buffer_count = buffer_count;
  file_count = block_count;
  node_sectors = sectors;
  use_counter = 0;
  open_handle_count = 0;
  buffer_counter = 0;
  for (int i = 0; i < buffer_count; ++i) {
    NodeBuffer* slot = new (&node_pool[i]) NodeBuffer{};
    slot->file_number = -1;
    slot->buffer_state = buffer_clean;
    slot->buffer_stamp = 0;
    slot->node_image = area + static_cast<std::size_t>(i) * image_stride(sectors);
    slot->key_area = slot->node_image + node_header_size;
  }
  for (int i = 0; i < block_count; ++i) {
    FileControlBlock* block = new (&control_blocks[i]) FileControlBlock{};
    block->use_stamp = 0;
    block->block_state = block_free;
  }
  return status::ok;
}

void file_layer_release() {
  // Blocks still holding writes (a file that was not closed) hand them to
  // the system now, as the writes one by one would have; nothing held may
  // outlive its block.
  release_every_held_file();
  std::free(node_image_area);
  std::free(node_pool);
  std::free(control_blocks);
  node_image_area = nullptr;
  node_pool = nullptr;
  control_blocks = nullptr;
  file_count = 0;
  node_buffer_count = 0;
  node_sectors = 0;
  use_counter = 0;
  open_handle_count = 0;
  buffer_counter = 0;
}

