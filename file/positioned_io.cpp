#include "file/positioned_io.h"

#include "file/file_header.h"
#include "file/held_writes.h"
#include "file/io_status.h"
#include "file/status_codes.h"
#include "platform/os_files.h"

namespace {

// A transfer the system refused over bytes another register holds locked
// (where locks bind transfers: Windows, a strictly locking network share),
// still refused after the platform's wait: the bytes are busy, as a lock is,
// and the callers' waits for locks apply. Index files read and write nodes
// and index headers, data files records and data headers.
std::int16_t busy_status(const FileControlBlock* block) {
  return block->header_image.file_type == file_type_index ? status::node_locked : status::record_locked;
}

// The status of a transfer that moved `transferred` bytes of `length`: a
// lost network drive says so (drive_lost, as a lock call that met it does),
// so that nobody waits for it or takes it for a short file.
std::int16_t transfer_failure(Transfer transfer, FileControlBlock* block, int transferred) {
  block->file_position = -1;
  if (transferred == os_transfer_locked) return set_io_status(busy_status(block));
  if (transferred == os_transfer_drive_lost) return set_io_status(status::drive_lost);
  return set_io_status(transfer == Transfer::write ? status::short_write : status::short_read);
}

}  // namespace

std::int16_t file_seek(FileControlBlock* block, std::uint32_t position) {
  // Consecutive transfers leave the handle where the next one starts.
  if (block->file_position == static_cast<std::int32_t>(position)) return status::ok;
  block->file_position = static_cast<std::int32_t>(position);
  if (os_file_seek(block->os_handle, position) != 0) {
    block->file_position = -1;
    return status::seek_failed;
  }
  return status::ok;
}

namespace {

// file_io of a file whose writes are held (held_writes.h), or are to be.
std::int16_t held_io(Transfer transfer, FileControlBlock* block, std::uint32_t position, void* buffer,
                     std::uint16_t length) {
  if (length == 0) length = block->header_image.record_length;
  if (transfer == Transfer::write) return held_write(block, position, buffer, length);
  if (held_read(block, position, buffer, length) != static_cast<int>(length))
    return set_io_status(status::short_read);
  return status::ok;
}

}  // namespace

std::int16_t file_io(Transfer transfer, FileControlBlock* block, std::uint32_t position,
                     void* buffer, std::uint16_t length) {
  if (holds_writes(block) || (transfer == Transfer::write && writes_to_hold(block)))
    return held_io(transfer, block, position, buffer, length);
  if (file_seek(block, position) != 0) return set_io_status(status::seek_failed);
  if (length == 0) length = block->header_image.record_length;
  const int transferred = transfer == Transfer::write       ? os_file_write(block->os_handle, buffer, length)
                          : transfer == Transfer::walk_read ? os_file_read_ahead(block->os_handle, buffer, length)
                                                            : os_file_read(block->os_handle, buffer, length);
  if (transferred != static_cast<int>(length)) return transfer_failure(transfer, block, transferred);
  block->file_position = static_cast<std::int32_t>(static_cast<std::uint32_t>(block->file_position) + length);
  return status::ok;
}

std::int16_t file_walk_read(FileControlBlock* block, std::uint32_t position, void* buffer,
                            std::uint16_t length, const std::uint8_t** bytes) {
  *bytes = static_cast<const std::uint8_t*>(buffer);
  if (holds_writes(block)) return held_io(Transfer::read, block, position, buffer, length);
  if (file_seek(block, position) != 0) return set_io_status(status::seek_failed);
  if (length == 0) length = block->header_image.record_length;
  const int transferred = os_file_read_ahead_in_place(block->os_handle, buffer, length, bytes);
  if (transferred != static_cast<int>(length)) return transfer_failure(Transfer::read, block, transferred);
  block->file_position = static_cast<std::int32_t>(static_cast<std::uint32_t>(block->file_position) + length);
  return status::ok;
}

std::int16_t file_walk_read_failed(FileControlBlock* block, int transferred) {
  return transfer_failure(Transfer::read, block, transferred);
}

std::int64_t file_length_on_disk(const FileControlBlock* block) {
  if (block->os_handle < 0) return -1;
  if (holds_writes(block)) return held_length(block);
  return os_file_length(block->os_handle);
}
