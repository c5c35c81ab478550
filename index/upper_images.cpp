#include "index/upper_images.h"

#include <cstdlib>
#include <cstring>
#include <new>

UpperImage* upper_images = nullptr;

namespace {

// Bytes of each copy's image: those of a pool slot's image, which may change
// with a new start of the file layer.
int image_bytes = 0;
std::uint8_t* storage = nullptr;

int place_of(const FileControlBlock* member, std::uint32_t position) {
  const std::uint32_t mixed = (position ^ (static_cast<std::uint32_t>(member->file_number) * 0x9E3779B1u)) *
                              0x85EBCA77u;
  return static_cast<int>(mixed >> 23) % upper_image_count;
}

// The table with images as large as the pool's; false when there is no
// memory for it (then nothing is kept, and every find reads every node).
bool table_ready() {
  const int wanted = node_sectors * 128 + node_image_spare;
  if (upper_images != nullptr && image_bytes == wanted) return true;
  std::free(storage);
  delete[] upper_images;
  upper_images = nullptr;
  storage = static_cast<std::uint8_t*>(std::calloc(upper_image_count, static_cast<std::size_t>(wanted)));
  if (storage == nullptr) return false;
  upper_images = new (std::nothrow) UpperImage[upper_image_count];
  if (upper_images == nullptr) {
    std::free(storage);
    storage = nullptr;
    return false;
  }
  image_bytes = wanted;
  return true;
}

bool holds(const UpperImage& entry, FileControlBlock* member, std::uint32_t position) {
  return entry.open_serial != 0 && entry.open_serial == host_block(member)->open_serial &&
         entry.node.file_number == member->file_number && entry.node.node_position == position;
}

}  // namespace

NodeBuffer* upper_image_find(FileControlBlock* member, std::uint32_t position, std::int64_t used_area) {
  if (upper_images == nullptr) return nullptr;
  UpperImage& entry = upper_images[place_of(member, position)];
  if (!holds(entry, member, position) || entry.used_area != used_area) return nullptr;
  return &entry.node;
}

void upper_image_keep(FileControlBlock* member, const NodeBuffer* slot, std::int64_t used_area) {
  if (!table_ready()) return;
  const int place = place_of(member, slot->node_position);
  UpperImage& entry = upper_images[place];
  std::uint8_t* image = storage + static_cast<std::size_t>(place) * static_cast<std::size_t>(image_bytes);
  std::memcpy(image, slot->node_image, static_cast<std::size_t>(image_bytes));
  entry.node = *slot;
  entry.node.node_image = image;
  entry.node.key_area = image + node_header_size;
  entry.open_serial = host_block(member)->open_serial;
  entry.used_area = used_area;
}

void upper_image_forget(FileControlBlock* member, std::uint32_t position) {
  if (upper_images == nullptr) return;
  UpperImage& entry = upper_images[place_of(member, position)];
  if (holds(entry, member, position)) entry.open_serial = 0;
}
