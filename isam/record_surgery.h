// Record surgery: giving one record new key values, or deleting it, when its
// index entries may not all be where the ISAM layer's own rewrite and delete
// expect them. A repair that renumbered a record onto a key another record
// holds leaves that record out of the index; isam_rewrite_record and
// isam_delete_record would then fail on the entry that is not there (key not
// found) and nothing could ever change the record. These operations take
// out only the entries that really point at the record, put in the new ones,
// and change the data record last, with the record locked as the other
// updates lock it. Only the technician's tool uses them.
#pragma once

#include <cstdint>

#include "file/types.h"

// Replaces the keys of the active record at `offset` of `data_file` that
// differ between old_record (its bytes as they are) and new_record, then
// writes new_record there. Before anything changes, a new key that another
// record already holds in an index without duplicates refuses the whole
// operation with status 2. 0 or a status (with isam_status_file); a failure
// after the first index change leaves the indexes for tvdb rebuild.
[[nodiscard]] std::int16_t isam_rekey_record_at(FileNumber data_file, RecordOffset offset,
                                                const void* old_record, const void* new_record);

// Removes every index entry that points at the record at `offset` with the
// keys of `record` (its bytes as they are), then releases its slot. 0 or a status.
[[nodiscard]] std::int16_t isam_remove_record_at(FileNumber data_file, RecordOffset offset,
                                                 const void* record);

// Puts a deleted record back where it was: makes the released slot at
// `offset` of `data_file` the active record `record` (its bytes as they were
// before the deletion), with each of its keys in its index. The slot is
// taken out of the released-slot chain wherever in the chain it lies, so the
// record keeps its old offset. Before anything changes, a slot that is not
// on the chain (an active record, a slot that was reused) refuses with 31,
// and a key that another record holds in an index without duplicates with 2.
// A failure after the slot was taken gives the slot back. 0 or a status
// (with isam_status_file).
[[nodiscard]] std::int16_t isam_restore_record_at(FileNumber data_file, RecordOffset offset,
                                                  const void* record);
