/*
 * Turns a numeric status code into a short fixed text for programs that print it. One constant
 * table pairs codes with texts, and a lookup searches it from the front. Codes the table does not
 * hold fall into two groups by their size, so the caller gets a printable text for any number,
 * including negative ones. Nothing is allocated or changed, so calls need no order or setup.
 */
#include "file/status_codes.h"

namespace {

// The code is an int, as in the lookup's parameter, so the 16-bit status constants widen without
// loss. The text points to a string literal, which lives as long as the program.
struct Meaning {
  int code;
  const char* text;
};

// Entries are found by code, not by place, so their order only helps the reader; were a code
// listed twice, the first entry would win. A constant added to the status namespace needs an entry
// here too, or it prints as unknown. Limits such as 64, 12 keys or 50 files are written out in the
// texts, so a changed limit must be changed here by hand.
constexpr Meaning meanings[] = {
    {status::ok, "success"},
    {status::duplicate_key, "key already in an index without duplicates"},
    {status::key_other_record, "key to remove belongs to another record"},
    {status::key_not_found, "key to remove is not in the index"},
    {status::no_memory, "no memory for the file tables"},
    {status::bad_layer_counts, "bad node buffer, control block or sector count"},
    {status::open_refused, "the system cannot open the file"},
    {status::bad_file_type, "file type is not 0, 1 or 2"},
    {status::bad_update_flag, "bad update flag, or members in a file that is not an index"},
    {status::update_in_progress, "file marked as being updated"},
    {status::bad_file_number, "file number outside the table"},
    {status::bad_member, "too many members, or a member's header or number"},
    {status::close_failed, "the system could not close the file"},
    {status::file_not_open, "file number not open"},
    {status::before_first_record, "backward scan passed the first record"},
    {status::zero_record_offset, "key to insert with record offset 0"},
    {status::offset_zero, "record offset 0"},
    {status::offset_past_end, "record offset past the end of the file"},
    {status::bad_deleted_chain, "deleted-record chain damaged"},
    {status::already_released, "record already deleted"},
    {status::no_buffer, "no record buffer"},
    {status::leaf_links_broken, "index leaf links inconsistent"},
    {status::seek_failed, "seek failed"},
    {status::short_read, "read failed or passed the end of the file"},
    {status::short_write, "write failed"},
    {status::reopen_virtual_failed, "a file closed to save handles could not be reopened"},
    {status::file_space_full, "file would grow past 2 GB"},
    {status::node_too_long, "node length exceeds the node buffers"},
    {status::unlock_failed, "record lock could not be released"},
    {status::record_locked, "record or file header locked by another register"},
    {status::bad_format_word, "not a file of this format"},
    {status::serial_wrapped, "serial numbers used up"},
    {status::key_too_long, "key length above 64"},
    {status::file_number_in_use, "file number already in use"},
    {status::layer_not_started, "file layer not started"},
    {status::not_data_file, "not a data file"},
    {status::reopen_failed, "file could not be reopened after growing"},
    {status::node_locked, "index node or header locked by another register"},
    {status::node_unlock_failed, "index node lock could not be released"},
    {status::bad_key_type, "key type not supported"},
    {status::file_type_two, "file type 2 not supported"},
    {status::read_only_file, "file open read-only"},
    {status::name_too_long, "file name longer than 63 characters"},
    {status::bad_geometry, "file header sizes unusable (damaged header)"},
    {status::bad_node, "index node damaged"},
    {status::bad_node_link, "index node link damaged"},
    {status::endless_chain, "endless chain of nodes or records"},
    {status::drive_lost, "I/O error: the network drive was lost"},
    {status::lock_refused, "I/O error: the system refused a lock"},
    {status::no_current_record, "no current record"},
    {status::no_record, "no record"},
    {status::parameter_file_missing, "parameter file cannot be opened"},
    {status::header_record_incomplete, "parameter file header record incomplete"},
    {status::too_many_files, "more than 50 data and index files"},
    {status::undo_failed, "undo of a failed update failed"},
    {status::data_record_incomplete, "parameter file data-file record incomplete"},
    {status::too_many_keys, "more than 12 keys"},
    {status::bad_member_number, "member file number out of sequence"},
    {status::too_many_segments, "more than 7 key segments"},
    {status::segment_record_incomplete, "parameter file segment record incomplete"},
    {status::index_record_incomplete, "parameter file index record incomplete"},
    {status::locks_still_held, "locks still held"},
    {status::lock_table_full, "lock table full"},
    {status::key_length_mismatch, "key length does not match its segments"},
    {status::bad_segment_mode, "key segment mode that no key can be built with"},
    {status::member_record_incomplete, "parameter file member record incomplete"},
    {status::key_type_not_comparable, "index key type that keys cannot be compared under"},
    {status::layer_already_started, "file layer already started"},
    {status::record_mismatch, "record deleted or does not carry its key"},
    {status::index_label_missing, "index label missing"},
    {status::index_label_no_memory, "no memory for an index label"},
    {status::reserved_numbers_short, "too many files: three file numbers must stay free"},
    {status::data_label_missing, "data-file label missing"},
    {status::label_too_long, "label of 512 characters or more"},
    {status::data_label_no_memory, "no memory for a data-file label"},
};

}  // namespace

// The result is never null and the caller must not free it. It is the literal itself, so it can be
// kept for as long as the program runs.
const char* status_meaning(int code) {
  for (const Meaning& meaning : meanings) {
    if (meaning.code == code) return meaning.text;
  }
  // Reached only when the table has no entry. The highest code listed is 195, so the fatal
  // numbers, 206 to 240, all end here with one common text. The test is by size alone: 222 gives
  // "fatal error", but so does 500, while 114 and -1 give "unknown status".
  if (code >= 200) return "fatal error";
  return "unknown status";
}
