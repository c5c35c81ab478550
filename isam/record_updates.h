// The ISAM layer's internal update operations: keys of a record added,
// replaced or removed in every index of its data file, and the undo of an
// update that failed half-way.
#pragma once

#include <cstdint>

#include "file/types.h"

enum class UpdateKind { add, delete_record, rewrite };

// 0, or a status (the undo has been done).
std::int16_t add_all_keys(FileNumber data_file, const void* record, RecordOffset offset);
// -(number of keys), or a status (the undo has been done).
std::int16_t replace_changed_keys(FileNumber data_file, const void* new_record, RecordOffset new_offset,
                                  RecordOffset old_offset);
std::int16_t delete_all_keys(FileNumber data_file, const void* record, RecordOffset offset);
// Takes back the slot and the key changes of key slots 0 to key_count - 1 (and
// reconciles the key whose change failed); sets 105 when an index could not be
// put back.
void undo_update(UpdateKind kind, FileNumber data_file, int key_count, const void* record,
                 RecordOffset new_offset, RecordOffset old_offset);
void store_serial_number(FileNumber data_file, void* record);
