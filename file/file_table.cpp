#include "file/file_table.h"

#include <cstring>

#include "file/handle_economy.h"
#include "file/header_geometry.h"
#include "file/io_status.h"
#include "file/member_blocks.h"
#include "file/open_failure.h"
#include "file/positioned_io.h"
#include "file/region_locks.h"
#include "file/status_codes.h"
#include "file/system_services.h"

namespace {

constexpr int max_members = 31;
constexpr std::uint8_t update_mark = 0x63;  // 'c': another program is updating the file

std::uint32_t header_offset(int member) { return static_cast<std::uint32_t>(file_header_size) * member; }

std::int16_t read_header_at(FileControlBlock* host, int member, FileHeader& header) {
  std::uint8_t bytes[file_header_size];
  const std::int16_t result = file_io(Transfer::read, host, header_offset(member), bytes, file_header_size);
  if (result != 0) return result;
  decode_file_header(bytes, header);
  return status::ok;
}

bool in_table(int number) { return number >= 0 && number < file_count; }

// The sizes that everything else was checked against at open. A re-read that
// finds them changed is refused: another program cannot change them, so the
// header in the file has been damaged since.
bool same_geometry(const FileHeader& a, const FileHeader& b) {
  return a.format_word == b.format_word && a.node_length == b.node_length &&
         a.record_length == b.record_length && a.file_type == b.file_type &&
         a.key_type == b.key_type && a.duplicate_flag == b.duplicate_flag &&
         a.leaf_byte_limit == b.leaf_byte_limit && a.branch_byte_limit == b.branch_byte_limit &&
         a.leaf_key_limit == b.leaf_key_limit && a.branch_key_limit == b.branch_key_limit &&
         a.key_length == b.key_length && a.member_count == b.member_count &&
         a.member_number == b.member_number;
}

bool refused_key_type(std::uint8_t key_type) {
  return (key_type & 0x0C) != 0 || key_type == 2 || key_type == 3;
}

// The header checks in the order the other programs make them; the first
// failing one gives the status.
std::int16_t check_host_header(const FileHeader& header) {
  if (header.file_type < 0 || header.file_type > 2) return status::bad_file_type;
  if (header.node_length > static_cast<unsigned>(node_sectors) * 128u) return status::node_too_long;
  if (header.format_word != expected_format_word) return status::bad_format_word;
  if (header.key_length > 64) return status::key_too_long;
  if (header.update_flag == update_mark) return status::update_in_progress;
  if (header.member_count > max_members || header.member_number > 0) return status::bad_member;
  if (header.update_flag != 0 || (header.file_type != file_type_index && header.member_count > 0))
    return status::bad_update_flag;
  if (header.file_type == 2) return status::file_type_two;
  return status::ok;
}

// Sizes that would make later operations divide by zero or reach outside a
// buffer or the table; checked after the checks above, so that a file they
// refuse keeps its status.
std::int16_t check_file_geometry(FileControlBlock* host) {
  const FileHeader& header = host->header_image;
  if (header.member_number < 0 || header.member_count < 0) return status::bad_geometry;
  if (header.file_type == file_type_data) return check_data_geometry(header);
  for (int k = 0; k <= header.member_count; ++k) {
    const FileHeader& member = host[k].header_image;
    if (member.member_number != k) return status::bad_geometry;
    const std::int16_t result = check_index_member_geometry(header.node_length, member);
    if (result != 0) return result;
  }
  return status::ok;
}

std::int16_t read_and_check_headers(FileControlBlock* host, FileNumber number) {
  std::int16_t result = read_header_at(host, 0, host->header_image);
  if (result != 0) return result;
  const FileHeader& header = host->header_image;
  const int members = header.file_type == file_type_index && header.member_count > 0 ? header.member_count : 0;
  if (members > 0) {
    // The member blocks follow the host; a count that runs past the table is
    // refused before any block outside it is looked at.
    if (!in_table(number + members)) return status::bad_file_number;
    for (int k = 1; k <= members; ++k) {
      if (host[k].block_state != block_free) return status::file_number_in_use;
    }
    for (int k = 1; k <= members; ++k) {
      result = read_header_at(host, k, host[k].header_image);
      if (result != 0) return result;
    }
  }
  result = check_host_header(header);
  if (result != 0) return result;
  bool key_type_refused = false;
  for (int k = 0; k <= members; ++k) key_type_refused |= refused_key_type(host[k].header_image.key_type);
  if (key_type_refused) return status::bad_key_type;
  return check_file_geometry(host);
}

// The header lock of a file: the byte under which its record space and its
// index headers change, whichever program changes them. Every lock lives on
// file 0's handle; while file 0 itself is being opened that is the handle
// just opened, which the lock calls find only in an open block, so the block
// counts as open for the call.
constexpr RecordOffset header_lock = 0;

std::int16_t change_header_lock(FileControlBlock* host, bool take) {
  const char state = host->block_state;
  if (host == &control_blocks[0]) host->block_state = block_open;
  std::int16_t result;
  if (host->header_image.file_type == file_type_index) {
    result = take ? lock_node(header_lock, host) : unlock_node(header_lock, host);
  } else {
    result = take ? lock_record(header_lock, host) : unlock_record(header_lock, host);
  }
  host->block_state = state;
  return result;
}

// Writes the host header's file_mode and not one byte besides.
std::int16_t write_file_mode(FileControlBlock* host) {
  std::uint8_t bytes[file_header_size];
  encode_file_header(host->header_image, bytes);
  return file_io(Transfer::write, host, file_mode_offset, bytes + file_mode_offset, file_mode_size);
}

// Stores the mode of this open in the file. Other registers may have the
// file open in a mode that goes with ours (shared beside shared and
// permanent) and be adding to it this very moment: the headers read at the
// open are already old, and writing them back would undo the records, nodes
// and counts they handed out since. So a shared open takes the header lock,
// reads the headers again and writes the mode alone, and the header image
// holds what the file holds. Without file 0 there is no lock space and no
// program can be kept apart; the fresh read and the lone mode write are all
// there is to do. An exclusive open has the file to itself.
std::int16_t store_file_mode(FileControlBlock* host, std::uint16_t mode) {
  host->header_image.file_mode = mode;
  if (!(mode & mode_shared)) return write_file_mode(host);
  const std::int16_t locked = change_header_lock(host, true);
  if (locked != 0 && locked != status::file_not_open) return locked;
  std::int16_t result = file_read_header(host);
  if (result == 0 && host->header_image.file_mode != mode) {
    host->header_image.file_mode = mode;
    result = write_file_mode(host);
  }
  // The lock is released as it was taken: under the mode of this open.
  host->header_image.file_mode = mode;
  if (locked != 0) return result;
  const std::int16_t released = change_header_lock(host, false);
  return result != 0 ? result : released;
}

}  // namespace

int member_block_count(const FileControlBlock* host) {
  const int members = host->header_image.member_count;
  if (members <= 0 || control_blocks == nullptr) return 0;
  const int room = file_count - 1 - static_cast<int>(host - control_blocks);
  return members < room ? members : room;
}

void set_file_state(FileControlBlock* host, char state) {
  const int members = member_block_count(host);
  for (int k = 0; k <= members; ++k) host[k].block_state = state;
}

FileControlBlock* lookup_file(FileNumber number) {
  set_io_status(status::ok);
  if (control_blocks == nullptr || file_count == 0) {
    set_io_status(status::layer_not_started);
    return nullptr;
  }
  if (!in_table(number)) {
    set_io_status(status::bad_file_number);
    return nullptr;
  }
  FileControlBlock* block = &control_blocks[number];
  switch (block->block_state) {
    case block_free:
      set_io_status(status::file_not_open);
      return nullptr;
    case block_open:
      block->use_stamp = next_use_stamp(block);
      return block;
    case block_virtual: {
      FileControlBlock* host = host_block(block);
      host->use_stamp = 0;
      host->os_handle = os_open_file(host, host->header_image.file_mode);
      if (host->os_handle < 0) {
        host->os_handle = -1;
        set_io_status(status::reopen_virtual_failed);
        return nullptr;
      }
      host->use_stamp = next_use_stamp(block);
      set_file_state(host, block_open);
      return block;
    }
    default:
      fatal_error(fatal::bad_block_state);
  }
}

std::int16_t file_open(FileNumber number, const char* name, std::uint16_t mode) {
  set_io_status(status::ok);
  if (control_blocks == nullptr || !in_table(number)) return set_io_status(status::bad_file_number);
  FileControlBlock* block = &control_blocks[number];
  if (block->block_state != block_free) return set_io_status(status::file_number_in_use);
  if ((mode & mode_beside_others) != 0) mode = static_cast<std::uint16_t>(mode | mode_reading_beside_others);
  else if ((mode & mode_shared) && (mode & mode_read_only)) mode = static_cast<std::uint16_t>(mode & ~mode_shared);
  if (name == nullptr) return set_io_status(status::open_refused);
  // A longer name is refused rather than cut short: a cut name could open another file.
  const std::size_t length = std::strlen(name);
  if (length >= static_cast<std::size_t>(file_name_capacity)) {
    note_open_failure(number, name, status::name_too_long);
    return set_io_status(status::name_too_long);
  }
  std::memcpy(block->file_name, name, length + 1);
  block->use_stamp = 0;
  block->length_seen = 0;
  block->os_handle = os_open_file(block, mode);
  if (block->os_handle < 0) {
    block->os_handle = -1;
    note_open_failure(number, name, status::open_refused);
    return set_io_status(status::open_refused);
  }

  // The header lock's byte is named by the file number.
  block->file_number = number;
  std::int16_t result = read_and_check_headers(block, number);
  if (result == 0 && block->header_image.file_mode != mode) {
    if (mode & mode_read_only) {
      block->header_image.file_mode = mode;
    } else {
      result = store_file_mode(block, mode);
    }
  }
  if (result != 0) {
    // The handle was counted under the mode it was opened with.
    block->header_image.file_mode = mode;
    // The open has failed already; its status is the one the caller needs.
    static_cast<void>(os_close_file(block));
    note_open_failure(number, name, result);
    return set_io_status(result);
  }

  block->file_number = number;
  block->use_stamp = next_use_stamp(block);
  block->serial_position = 0;
  const int members = member_block_count(block);
  for (int k = 0; k <= members; ++k) {
    FileControlBlock* own = &block[k];
    own->file_number = static_cast<FileNumber>(number + k);
    if (k > 0) {
      own->os_handle = -1;
      own->file_position = -1;
    }
    own->block_state = block_open;
    own->current_node = 0;
    own->current_index_entry = 0;
  }
  return status::ok;
}

std::int16_t file_close(FileNumber number) {
  set_io_status(status::ok);
  if (control_blocks == nullptr || !in_table(number)) return set_io_status(status::bad_file_number);
  FileControlBlock* host = &control_blocks[number];
  if (host->block_state == block_free) return set_io_status(status::file_not_open);
  if (host->header_image.member_number > 0) return set_io_status(status::bad_member);
  if (host->block_state == block_virtual) {
    set_file_state(host, block_free);
    return status::ok;
  }
  if (host->header_image.file_type != file_type_data) {
    const int last = number + member_block_count(host);
    for (int i = 0; i < node_buffer_count; ++i) {
      NodeBuffer& slot = node_pool[i];
      if (slot.file_number < number || slot.file_number > last) continue;
      if (slot.buffer_state == buffer_changed) fatal_error(fatal::changed_slot_on_close);
      slot.file_number = -1;
    }
  }
  set_file_state(host, block_free);
  if (os_close_file(host) < 0) return set_io_status(status::close_failed);
  return status::ok;
}

std::int16_t file_read_header(FileControlBlock* block) {
  // The headers are read through the host's handle, whichever block is named,
  // all in one transfer: a shared index file has them read before every
  // search. The member count is the one checked at open (the geometry test
  // below refuses a header that claims another).
  FileControlBlock* host = host_block(block);
  const int members = host->header_image.file_type == file_type_index ? member_block_count(host) : 0;
  std::uint8_t bytes[file_header_size * (max_members + 1)];
  const std::uint16_t length = static_cast<std::uint16_t>(file_header_size * (members + 1));
  const std::int16_t result = file_io(Transfer::read, host, 0, bytes, length);
  if (result != 0) return result;
  FileHeader fresh[max_members + 1];
  for (int k = 0; k <= members; ++k) {
    decode_file_header(bytes + header_offset(k), fresh[k]);
    if (!same_geometry(host[k].header_image, fresh[k])) return set_io_status(status::bad_geometry);
  }
  // A reader beside others keeps the mode it opened with: the one in the
  // file is another program's, and would make us a writer.
  if ((host->header_image.file_mode & mode_beside_others) != 0) fresh[0].file_mode = host->header_image.file_mode;
  for (int k = 0; k <= members; ++k) host[k].header_image = fresh[k];
  return status::ok;
}

std::int16_t file_write_header(FileControlBlock* block) {
  FileControlBlock* host = host_block(block);
  if ((host->header_image.file_mode & mode_beside_others) != 0) return set_io_status(status::read_only_file);
  std::uint8_t bytes[file_header_size];
  const int members = host->header_image.file_type == file_type_index ? member_block_count(host) : 0;
  for (int k = 0; k <= members; ++k) {
    encode_file_header(host[k].header_image, bytes);
    const std::int16_t result = file_io(Transfer::write, host, header_offset(k), bytes, file_header_size);
    if (result != 0) return result;
  }
  return status::ok;
}

std::int16_t check_writable(FileControlBlock* block) {
  if (host_block(block)->header_image.file_mode & mode_read_only) return set_io_status(status::read_only_file);
  return status::ok;
}
