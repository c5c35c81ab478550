// Every status code of the keyed-file handler, in one table shared by all
// layers, the programs and the tests. 1-99 belong to the file layer and the
// index engine (27 is the ISAM layer's), 100 and up to the ISAM layer (125 is
// the file layer's). Codes marked "damage" are our own: they report a file
// whose contents cannot be trusted, where the original handler would have
// read outside a buffer, divided by zero or walked a chain forever.
#pragma once

#include <cstdint>

namespace status {
constexpr std::int16_t ok = 0;
constexpr std::int16_t duplicate_key = 2;           // key already in an index without duplicates
constexpr std::int16_t key_other_record = 3;        // key to remove is there, for another record
constexpr std::int16_t key_not_found = 4;           // key to remove is not in the index
constexpr std::int16_t no_memory = 10;              // file_layer_init: no memory for the tables
constexpr std::int16_t bad_layer_counts = 11;       // file_layer_init: < 3 buffers, sectors < 1, count < 0
constexpr std::int16_t open_refused = 12;           // the system cannot open the file
constexpr std::int16_t bad_file_type = 13;          // file_type not 0, 1 or 2
constexpr std::int16_t bad_update_flag = 14;        // update_flag not 0/99, or members in a non-index file
constexpr std::int16_t update_in_progress = 15;     // update_flag holds 99 ('c')
constexpr std::int16_t bad_file_number = 22;        // file number outside the table
constexpr std::int16_t bad_member = 23;             // > 31 members, a member's header, or close of a member
constexpr std::int16_t close_failed = 24;           // the system could not close the file
constexpr std::int16_t file_not_open = 26;          // the block is free
constexpr std::int16_t before_first_record = 27;    // backward scan passed the first record
constexpr std::int16_t zero_record_offset = 28;     // key to insert with record offset 0
constexpr std::int16_t offset_zero = 29;            // record offset 0 given to a data-file operation
constexpr std::int16_t offset_past_end = 30;        // record offset past last_used_byte
constexpr std::int16_t bad_deleted_chain = 31;      // chain head is not a released slot
constexpr std::int16_t already_released = 32;       // slot is already the chain head
constexpr std::int16_t no_buffer = 33;              // null record buffer
constexpr std::int16_t leaf_links_broken = 34;      // previous-key step: leaf links inconsistent
constexpr std::int16_t seek_failed = 35;
constexpr std::int16_t short_read = 36;             // also a read past the end of a file
constexpr std::int16_t short_write = 37;
constexpr std::int16_t reopen_virtual_failed = 38;  // a virtual file could not be reopened
constexpr std::int16_t file_space_full = 39;        // the slot or node would pass offset 2^31 - 1
constexpr std::int16_t node_too_long = 40;          // node_length > node_sectors * 128
constexpr std::int16_t unlock_failed = 41;          // a record lock could not be released
constexpr std::int16_t record_locked = 42;          // record or data header locked by another program
constexpr std::int16_t bad_format_word = 43;        // format_word is not 97
constexpr std::int16_t serial_wrapped = 44;         // serial_counter wrapped to 0
constexpr std::int16_t key_too_long = 45;           // key_length above 64
constexpr std::int16_t file_number_in_use = 46;     // the number (or a member's) is in use
constexpr std::int16_t layer_not_started = 47;      // no control blocks
constexpr std::int16_t not_data_file = 48;          // data-record operation on a non-data file
constexpr std::int16_t reopen_failed = 49;          // close and reopen after growth failed
constexpr std::int16_t node_locked = 50;            // node or index header lock not taken in time
constexpr std::int16_t node_unlock_failed = 51;
constexpr std::int16_t bad_key_type = 52;           // key type with bits 0x0C, or type 2 or 3
constexpr std::int16_t file_type_two = 53;          // file_type 2
constexpr std::int16_t read_only_file = 54;         // change asked of a read-only file

// Our own codes for damaged files and malformed input.
constexpr std::int16_t name_too_long = 55;          // damage: file name longer than 63 characters
constexpr std::int16_t bad_geometry = 56;           // damage: header sizes that cannot be used
constexpr std::int16_t bad_node = 60;               // damage: node key_count/bytes_used do not fit
constexpr std::int16_t bad_node_link = 61;          // damage: node position outside the file or off a node boundary
constexpr std::int16_t endless_chain = 62;          // damage: a walk longer than the file has nodes or slots
// Lock calls the system refused for a reason other than another program's
// lock, and transfers that failed because the file's network drive went
// (reads and writes that fail for any other reason stay 36 and 37): waiting
// would not clear them, so no one tries them again.
constexpr std::int16_t drive_lost = 70;             // I/O error: the network drive or server is gone (lock or transfer)
constexpr std::int16_t lock_refused = 71;           // I/O error: the system refused a lock call

constexpr std::int16_t no_current_record = 100;
constexpr std::int16_t no_record = 101;
constexpr std::int16_t parameter_file_missing = 102;
constexpr std::int16_t header_record_incomplete = 103;
constexpr std::int16_t too_many_files = 104;        // data + index files exceed 50
constexpr std::int16_t undo_failed = 105;
constexpr std::int16_t data_record_incomplete = 106;
constexpr std::int16_t too_many_keys = 107;         // more than 12 keys (or ordinals past them)
constexpr std::int16_t bad_member_number = 108;
constexpr std::int16_t too_many_segments = 109;
constexpr std::int16_t segment_record_incomplete = 110;
constexpr std::int16_t index_record_incomplete = 111;
constexpr std::int16_t locks_still_held = 112;      // isam_lock 2 while entries are held
constexpr std::int16_t lock_table_full = 113;
constexpr std::int16_t key_length_mismatch = 115;
constexpr std::int16_t bad_segment_mode = 116;      // ours: a segment mode no key can be built with (4-7, 10-15)
constexpr std::int16_t member_record_incomplete = 117;
constexpr std::int16_t key_type_not_comparable = 118;  // ours: a key's type (0x10 aside) is neither 0 nor 1
constexpr std::int16_t layer_already_started = 125;
constexpr std::int16_t record_mismatch = 160;       // deleted, or does not carry the key it was found by
constexpr std::int16_t index_label_missing = 180;
constexpr std::int16_t index_label_no_memory = 181;
constexpr std::int16_t reserved_numbers_short = 182;  // data + index files are 48, 49 or 50
constexpr std::int16_t data_label_missing = 183;
constexpr std::int16_t label_too_long = 184;        // ours: a label token of 512 characters or more
constexpr std::int16_t data_label_no_memory = 195;
}  // namespace status

// Fatal-error numbers: fatal_error prints the number and ends the program.
namespace fatal {
constexpr std::int16_t changed_slot_on_close = 206;
constexpr std::int16_t node_search_lost = 207;
constexpr std::int16_t node_slot_changed = 208;
constexpr std::int16_t no_entry_pointers = 209;
constexpr std::int16_t bad_compare_type = 210;
constexpr std::int16_t negative_count_back = 211;
constexpr std::int16_t first_key_no_leaf = 212;
constexpr std::int16_t last_key_no_leaf = 213;
constexpr std::int16_t search_no_child = 214;
constexpr std::int16_t search_no_leaf = 215;
constexpr std::int16_t write_negative_count = 216;
constexpr std::int16_t insert_no_child = 218;
constexpr std::int16_t insert_no_leaf = 219;
constexpr std::int16_t delete_no_child = 220;
constexpr std::int16_t delete_no_leaf = 221;
constexpr std::int16_t bad_block_state = 222;
constexpr std::int16_t node_in_data_file = 225;
constexpr std::int16_t bad_segment_mode = 226;
constexpr std::int16_t write_wrong_member = 230;
constexpr std::int16_t read_wrong_member = 231;
constexpr std::int16_t insert_state_unknown = 235;
constexpr std::int16_t node_position_zero = 237;
constexpr std::int16_t compressed_keys = 239;
constexpr std::int16_t path_too_deep = 240;
}  // namespace fatal

// One line saying what a status code means, for tools that print it.
const char* status_meaning(int code);
