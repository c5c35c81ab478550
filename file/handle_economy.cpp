#include "file/handle_economy.h"

#include <cstdlib>

#include "file/file_header.h"
#include "file/file_table.h"
#include "file/held_writes.h"
#include "file/io_status.h"
#include "file/member_blocks.h"
#include "file/region_locks.h"
#include "file/status_codes.h"
#include "platform/os_files.h"

namespace {

// Handed out to every handle opened by name (FileControlBlock::open_serial);
// never reset, not even by a new start of the layer.
std::uint32_t open_serials = 0;

// Beyond this many open handles of virtual files, one is closed before the
// next is opened.
constexpr int handle_threshold = 255;

ShareMode share_mode_of(std::uint16_t mode) {
  if (mode & mode_read_only) return ShareMode::read_only;
  if (mode & mode_shared) return ShareMode::shared;
  return ShareMode::exclusive;
}

bool is_permanent(std::uint16_t mode) { return (mode & mode_permanent) != 0; }

int open_in_mode(const char* name, std::uint16_t mode) {
  if (mode & mode_beside_others) return os_file_open_beside_others(name);
  return os_file_open(name, share_mode_of(mode));
}

// When the oldest host stamp is already 1, shifting gains nothing and the new
// stamp would wrap to 0 ("never used"): the stamps are replaced by their rank
// instead, which keeps their order and leaves room above them.
std::uint16_t renumber_stamps_by_rank() {
  const std::size_t count = static_cast<std::size_t>(file_count);
  auto* ranks = static_cast<std::uint16_t*>(std::calloc(count > 0 ? count : 1, sizeof(std::uint16_t)));
  if (ranks == nullptr) return 0;
  std::uint16_t largest = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint16_t stamp = control_blocks[i].use_stamp;
    if (stamp == 0) continue;
    std::uint16_t below = 0;
    for (std::size_t j = 0; j < count; ++j) {
      const std::uint16_t other = control_blocks[j].use_stamp;
      if (other != 0 && other < stamp) ++below;
    }
    ranks[i] = static_cast<std::uint16_t>(below + 1);
    if (ranks[i] > largest) largest = ranks[i];
  }
  for (std::size_t i = 0; i < count; ++i) control_blocks[i].use_stamp = ranks[i];
  std::free(ranks);
  return static_cast<std::uint16_t>(largest + 1);
}

}  // namespace

std::int16_t os_open_file(FileControlBlock* block, std::uint16_t mode) {
  block->file_position = 0;
  // Over the threshold a handle is given up first; when none can be, the
  // open is tried all the same, and the system says whether there is room.
  if (!is_permanent(mode) && open_handle_count >= handle_threshold) {
    static_cast<void>(close_least_recent_file());
  }
  int handle = open_in_mode(block->file_name, mode);
  if (handle < 0 && close_least_recent_file() == 1) handle = open_in_mode(block->file_name, mode);
  if (handle >= 0 && !is_permanent(mode)) ++open_handle_count;
  // Every handle opened by name, at an open, at the reopen of a virtual file
  // or at reopen_file, may lead to another file than the last one did (a
  // file replaced under its name meanwhile): what the layers above kept of
  // the file under the old serial is not taken for it.
  if (handle >= 0) block->open_serial = ++open_serials;
  return static_cast<std::int16_t>(handle);
}

namespace {

std::int16_t close_handle(FileControlBlock* block) {
  if (!is_permanent(block->header_image.file_mode)) --open_handle_count;
  region_locks_forget_handle(block->os_handle);
  const int result = os_file_close(block->os_handle);
  block->os_handle = -1;
  return static_cast<std::int16_t>(result);
}

}  // namespace

std::int16_t os_close_file(FileControlBlock* block) {
  // The held writes go to the system through this handle before it closes.
  const int written = write_out_held(block);
  const std::int16_t closed = close_handle(block);
  return written != 0 ? std::int16_t{-1} : closed;
}

std::int16_t reopen_file(FileControlBlock* block) {
  // Every region lock lives on file 0's handle, and closing it would drop
  // them all; file 0 keeps its handle (this system records a grown length
  // without a reopen anyway).
  if (control_blocks != nullptr && block == &control_blocks[0]) return 0;
  // The held writes stay held: the file is the same, under a new handle.
  if (close_handle(block) != 0) return set_io_status(status::reopen_failed);
  // Not a candidate for closing while its own handle is being reopened.
  const std::uint16_t stamp = block->use_stamp;
  block->use_stamp = 0;
  block->os_handle = os_open_file(block, block->header_image.file_mode);
  block->use_stamp = stamp;
  if (block->os_handle < 0) return set_io_status(status::reopen_failed);
  return 0;
}

int close_least_recent_file() {
  if (control_blocks == nullptr) return 0;
  FileControlBlock* chosen = nullptr;
  std::uint16_t smallest = 0xFFFF;
  // File 0 is never chosen: its handle carries every region lock.
  for (int i = 1; i < file_count; ++i) {
    FileControlBlock* block = &control_blocks[i];
    if (block->use_stamp == 0 || block->block_state != block_open ||
        block->header_image.member_number >= 1 || is_permanent(block->header_image.file_mode))
      continue;
    if (block->use_stamp <= smallest) {
      smallest = block->use_stamp;
      chosen = block;
    }
  }
  if (chosen == nullptr) return 0;
  if (file_close(chosen->file_number) != 0) return 0;
  chosen->use_stamp = 0;
  set_file_state(chosen, block_virtual);
  return 1;
}

std::uint16_t next_use_stamp(FileControlBlock* block) {
  if (is_permanent(host_block(block)->header_image.file_mode)) return 0;
  ++use_counter;
  if (use_counter == 0) {
    std::uint16_t oldest = 0xFFFF;
    for (int i = 0; i < file_count; ++i) {
      const FileControlBlock& other = control_blocks[i];
      if (other.header_image.member_number < 1 && other.use_stamp != 0 && other.use_stamp < oldest)
        oldest = other.use_stamp;
    }
    if (oldest > 1) {
      const std::uint16_t shift = static_cast<std::uint16_t>(oldest - 1);
      for (int i = 0; i < file_count; ++i) {
        std::uint16_t& stamp = control_blocks[i].use_stamp;
        if (stamp != 0) stamp = static_cast<std::uint16_t>(stamp - shift);
      }
      use_counter = static_cast<std::uint16_t>(0x10000 - oldest + 1);
    } else {
      use_counter = renumber_stamps_by_rank();
    }
  }
  block->use_stamp = use_counter;
  return use_counter;
}
