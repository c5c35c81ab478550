#include "file/record_space.h"

#include <cstring>

#include "file/file_table.h"
#include "file/handle_economy.h"
#include "file/in_place_read.h"
#include "file/io_status.h"
#include "file/positioned_io.h"
#include "file/region_locks.h"
#include "file/slot_format.h"
#include "file/slot_walk.h"
#include "file/status_codes.h"

std::uint8_t scratch_block[scratch_block_size];
std::uint32_t last_serial_number = 0;

namespace {

constexpr RecordOffset header_lock = 0;

// Releases a lock on a failure path without losing the failure's status.
std::int16_t fail_releasing(std::int16_t failure, FileControlBlock* block, RecordOffset slot_locked) {
  // A lock that cannot be released stays with file 0's handle until it is
  // closed; the failure that brought us here is what the caller must hear.
  if (slot_locked != 0) static_cast<void>(unlock_record(slot_locked, block));
  static_cast<void>(unlock_record(header_lock, block));
  return set_io_status(failure);
}

// New space must begin behind the headers (in a data file: on a slot
// boundary), or it would be handed out over them or across two slots.
bool sound_space_end(const FileControlBlock* host) {
  const FileHeader& header = host->header_image;
  const std::int64_t next = static_cast<std::int64_t>(header.last_used_byte) + 1;
  if (header.file_type == file_type_data) {
    const std::uint16_t length = header.record_length;
    return length != 0 && next >= first_record_position(length) && next % length == 0;
  }
  return next >= static_cast<std::int64_t>(file_header_size) * (header.member_count + 1);
}

// Writes prefill_byte over bytes first to last of the host's file: whole 512-byte
// blocks until one fails, then the remainder behind the blocks that were
// written, as the other programs do. false when any write failed.
bool prefill_released(FileControlBlock* host, std::uint32_t first, std::uint32_t last) {
  std::memset(scratch_block, prefill_byte, sizeof scratch_block);
  const std::uint32_t total = last - first + 1;
  const std::uint32_t blocks = total / scratch_block_size;
  const std::uint16_t rest = static_cast<std::uint16_t>(total % scratch_block_size);
  std::uint32_t position = first;
  bool written = true;
  for (std::uint32_t i = 0; i < blocks; ++i) {
    if (file_io(Transfer::write, host, position, scratch_block, scratch_block_size) != 0) {
      written = false;
      break;
    }
    position += scratch_block_size;
  }
  if (rest != 0 && file_io(Transfer::write, host, position, scratch_block, rest) != 0) written = false;
  return written;
}

// Every lock byte lies in file 0's handle; where locks bind transfers, a byte
// inside file 0 (the header for its first slots, a record's bytes for the
// later ones) keeps every other register from reading or writing there.
bool lock_inside_file_zero(const FileControlBlock* block, RecordOffset offset) {
  const std::uint32_t byte = lock_position(block->file_number, offset, block->header_image.record_length);
  return control_blocks != nullptr && byte <= control_blocks[0].header_image.physical_end;
}

}  // namespace

SlotBytesReader slot_reader_through(FileControlBlock* block, std::int16_t& status) {
  return [block, &status](std::uint64_t position, std::uint8_t* buffer, std::size_t count) {
    // The used area lies below 2^31 and a chain step reads a slot's mark
    // and link; anything else cannot be a slot's bytes.
    if (position > largest_file_offset || count > UINT16_MAX) {
      status = status::offset_past_end;
      return false;
    }
    status = file_io(Transfer::read, block, static_cast<std::uint32_t>(position), buffer,
                     static_cast<std::uint16_t>(count));
    return status == 0;
  };
}

RecordOffset file_allocate_space(FileControlBlock* block, std::uint16_t length) {
  FileControlBlock* host = host_block(block);
  FileHeader& header = host->header_image;
  if (!sound_space_end(host)) {
    set_io_status(status::bad_geometry);
    return 0;
  }
  const std::int32_t old = header.last_used_byte;
  const RecordOffset result = static_cast<RecordOffset>(old) + 1;
  if (static_cast<std::int64_t>(old) + length > std::int64_t{largest_file_offset}) {
    set_io_status(status::file_space_full);
    return 0;
  }
  const std::int32_t last = old + length;
  header.last_used_byte = last;
  const std::uint32_t last_unsigned = static_cast<std::uint32_t>(last);
  if (last_unsigned <= header.physical_end) return result;
  if (header.extension_size <= length) {
    header.physical_end = last_unsigned;
    return result;
  }
  const std::uint32_t old_end = header.physical_end;
  std::uint64_t grown_end = header.physical_end < static_cast<std::uint32_t>(header.extension_size - 1)
                                ? header.extension_size - 1u
                                : std::uint64_t{header.physical_end} + header.extension_size;
  // The last growth stops at the largest offset: the slots and nodes that
  // still fit below it are handed out, and the file never holds bytes that
  // no offset can name.
  if (grown_end > largest_file_offset) grown_end = largest_file_offset;
  header.physical_end = static_cast<std::uint32_t>(grown_end);
  if (header.physical_end < last_unsigned) {
    header.physical_end = last_unsigned;
    return result;
  }
  // Bytes up to the old last_used_byte belong to records even when a damaged
  // physical_end says they do not exist yet: they are never pre-filled.
  const std::uint32_t fill_from = (old_end > static_cast<std::uint32_t>(old) ? old_end : static_cast<std::uint32_t>(old)) + 1;
  if (!prefill_released(host, fill_from, header.physical_end)) {
    set_io_status(status::ok);
    header.physical_end = last_unsigned;
    return result;
  }
  if (reopen_file(host) != 0) {
    set_io_status(status::reopen_failed);
    return 0;
  }
  return result;
}

RecordOffset data_new_record(FileNumber number) {
  set_io_status(status::ok);
  last_serial_number = 0;
  FileControlBlock* block = lookup_file(number);
  if (block == nullptr) return 0;
  if (check_writable(block) != 0) return 0;
  if (block->header_image.file_type != file_type_data) {
    set_io_status(status::not_data_file);
    return 0;
  }
  std::int16_t result = lock_record(header_lock, block);
  if (result != 0) {
    set_io_status(result);
    return 0;
  }
  // Another program may have changed the header since it was last read.
  result = file_read_header(block);
  if (result != 0) {
    fail_releasing(result, block, 0);
    return 0;
  }
  FileHeader& header = block->header_image;
  const FileHeader as_read = header;
  ++header.entry_count;
  ++header.serial_counter;
  last_serial_number = header.serial_counter;

  RecordOffset slot = 0;
  RecordOffset slot_locked = 0;
  if (header.serial_counter == 0) {
    result = status::serial_wrapped;
  } else if (header.deleted_chain_head == 0) {
    slot = file_allocate_space(block, header.record_length);
    if (slot == 0) result = io_status;
  } else {
    // The head is the chain's first step: a released slot of the used area.
    std::int16_t read_status = 0;
    const SlotBytesReader read = slot_reader_through(block, read_status);
    RecordOffset next = 0;
    const ChainWalk walk = walk_released_chain(measure_slot_space(header).space, header.deleted_chain_head, read,
                                               nullptr, [&](RecordOffset, RecordOffset link) {
                                                 next = link;
                                                 return false;
                                               });
    if (walk.stopped) {
      slot = header.deleted_chain_head;
      header.deleted_chain_head = next;
    } else {
      result = walk.fault == LinkFault::unreadable ? read_status : status::bad_deleted_chain;
    }
  }
  if (result == 0) {
    result = lock_record(slot, block);
    if (result == 0) slot_locked = slot;
  }
  bool written = false;
  if (result == 0) {
    result = file_write_header(block);
    written = true;
  }
  if (result == 0) {
    result = unlock_record(header_lock, block);
    if (result == 0) return slot;
  }
  last_serial_number = 0;
  const FileHeader handed_out = header;
  header = as_read;
  if (written) {
    // The file may already say the slot is handed out (its header written, or
    // part of it): but the call fails and the caller never writes or gives
    // back the slot, and the other registers go by the header in the file,
    // not by ours in memory. The header lock is still ours (a lock that
    // failed to be released is held, and a header write that failed came
    // before any release), so no other register has seen what we wrote:
    // the header goes back as it was read. Should that write fail too, the
    // image in memory stays what the file holds most likely, the handed-out
    // one, for the next call reads the header again in any case.
    if (file_write_header(block) != 0) header = handed_out;
  }
  fail_releasing(result, block, slot_locked);
  return 0;
}

std::int16_t data_release_record(FileNumber number, RecordOffset offset) {
  set_io_status(status::ok);
  FileControlBlock* block = lookup_file(number);
  if (block == nullptr) return io_status;
  std::int16_t result = check_writable(block);
  if (result != 0) return result;
  result = data_check_position(block, offset);
  if (result != 0) return result;
  if (block->header_image.file_type != file_type_data) return set_io_status(status::not_data_file);
  // The caller holds the slot's lock, and the slot's keys are out. Where
  // locks bind transfers, two registers releasing slots whose lock bytes
  // lie inside file 0 would each hold up the other's header (or mark)
  // transfer with its slot lock while waiting for the header lock, until
  // both gave up and the undo of an add ended in 105. So the lock is let go
  // while we wait for the header lock and taken again, tried once, once we
  // hold it; a register that took it meanwhile makes the release busy
  // before any change. With the keys out, no register finds the slot by a
  // key in between: only a walk can pass over it, and that reads it.
  const bool lent = lock_inside_file_zero(block, offset) && record_lock_holds(offset, block) == 1 &&
                    unlock_record(offset, block) == 0;
  result = lock_record(header_lock, block);
  if (result != 0) {
    if (lent) static_cast<void>(lock_record(offset, block));  // busy either way
    return set_io_status(result);
  }
  if (lent && lock_record(offset, block) != 0) return fail_releasing(status::record_locked, block, 0);
  result = file_read_header(block);
  if (result != 0) return fail_releasing(result, block, 0);

  FileHeader& header = block->header_image;
  --header.entry_count;
  if (offset == header.deleted_chain_head) {
    ++header.entry_count;
    return fail_releasing(status::already_released, block, 0);
  }
  std::uint8_t mark[released_mark_size];
  encode_released_slot(mark, header.deleted_chain_head);
  result = file_io(Transfer::write, block, offset, mark, released_mark_size);
  if (result != 0) {
    ++header.entry_count;
    return fail_releasing(result, block, 0);
  }
  header.deleted_chain_head = offset;
  // The caller locked the record when it read it; the lock is no longer
  // needed. Its release is no part of the slot's: the slot is released
  // either way, and a byte lock left behind goes when file 0 is closed.
  static_cast<void>(unlock_record(offset, block));
  set_io_status(status::ok);
  result = file_write_header(block);
  if (result != 0) {
    ++header.entry_count;
    return fail_releasing(result, block, 0);
  }
  if (unlock_record(header_lock, block) != 0) {
    // The slot is marked and the header written: the record is released in
    // the file, which the caller finds by the slot's mark. The count in
    // memory stays what the file says.
    return set_io_status(status::unlock_failed);
  }
  return status::ok;
}

std::int16_t data_read_record(FileNumber number, RecordOffset offset, void* buffer) {
  set_io_status(status::ok);
  FileControlBlock* block = lookup_file(number);
  if (block == nullptr) return io_status;
  std::int16_t result = data_check_position(block, offset);
  if (result != 0) return result;
  if (buffer == nullptr) return set_io_status(status::no_buffer);
  // A file nobody else writes hands the record out of its mapping, where
  // file_io would copy it out of the same mapping a few calls further down.
  const InPlaceRead read = file_read_in_place(block, offset, buffer, 0);
  if (read == InPlaceRead::examined) return status::ok;
  if (read == InPlaceRead::failed) return io_status;
  return file_io(Transfer::read, block, offset, buffer, 0);
}

std::int16_t data_write_record(FileNumber number, RecordOffset offset, const void* buffer) {
  set_io_status(status::ok);
  FileControlBlock* block = lookup_file(number);
  if (block == nullptr) return io_status;
  std::int16_t result = check_writable(block);
  if (result != 0) return result;
  result = data_check_position(block, offset);
  if (result != 0) return result;
  if (buffer == nullptr) return set_io_status(status::no_buffer);
  return file_io(Transfer::write, block, offset, const_cast<void*>(buffer), 0);
}

std::int16_t data_check_position(FileControlBlock* block, RecordOffset offset) {
  if (offset == 0) return set_io_status(status::offset_zero);
  // An offset the format cannot hold (a damaged link or index entry) would
  // compare as negative, below every end, and reach the system far past the file.
  if (offset > largest_file_offset) return set_io_status(status::offset_past_end);
  if (static_cast<std::int32_t>(offset) <= block->header_image.last_used_byte) return status::ok;
  // Another program may have added records since the header was read.
  const std::int16_t result = file_read_header(block);
  if (result != 0) return set_io_status(result);
  if (static_cast<std::int32_t>(offset) > block->header_image.last_used_byte)
    return set_io_status(status::offset_past_end);
  return status::ok;
}
