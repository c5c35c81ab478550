// Storage of the ISAM layer's tables and status.
#include "isam/isam_tables.h"

#include "file/control_block.h"
#include "file/system_services.h"
#include "isam/isam.h"

std::int16_t isam_status = 0;
FileNumber isam_status_file = 0;
std::int16_t isam_lock_mode = 0;

std::int16_t file_claimed[max_file_numbers] = {};
std::int16_t data_file_count = 0;
FileNumber key_list[max_file_numbers][max_keys_per_file] = {};
FileNumber key_owner[max_file_numbers] = {};
// A key with all 7 segments has no -1 end mark, so a reader must also stop at max_key_segments.
KeySegment key_segments[max_file_numbers][max_key_segments] = {};
std::int16_t null_key_flag[max_file_numbers] = {};
std::uint8_t null_key_byte[max_file_numbers] = {};
std::uint8_t no_record_check[max_file_numbers] = {};
IndexLabel index_labels[max_file_numbers] = {};
DataFileLabels data_file_labels[max_file_numbers] = {};

RecordOffset current_record_offset[max_file_numbers] = {};
void* current_record_buffer[max_file_numbers] = {};

LockEntry lock_table[lock_table_size] = {};
// Nonzero tells the next isam_lock_record that the slot already carries a hold; that call clears
// it on entry, whatever the lock mode.
std::int16_t new_record_flag = 0;

std::uint8_t target_key[key_buffer_size] = {};
std::uint8_t work_key[key_buffer_size] = {};

// The range test must come before key_owner is indexed. The table starts zero-filled, which would
// read as owned by file 0, so control_blocks is tested too.
bool is_key_of_set(FileNumber number) {
  return control_blocks != nullptr && file_number_in_tables(number) && number < file_count &&
         key_owner[number] >= 0;
}

// Nulling each pointer lets opening, a failed open and closing all call this without freeing a
// copy twice.
void release_label_copies() {
  for (int n = 0; n < max_file_numbers; ++n) {
    mem_free(index_labels[n].text);
    index_labels[n].text = nullptr;
    index_labels[n].value = -1;
    mem_free(data_file_labels[n].first);
    mem_free(data_file_labels[n].second);
    data_file_labels[n].first = nullptr;
    data_file_labels[n].second = nullptr;
  }
}
