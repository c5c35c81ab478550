// The ISAM layer's internal read operations, shared by the reads of isam.h and
// by the updates.
#pragma once

#include <cstdint>

#include "file/control_block.h"
#include "file/types.h"
#include "isam/isam.h"

// The way a walk of records goes: in physical order through the slots, or in
// key order through an index.
enum class WalkDirection {
  forward,   // next, first
  backward,  // previous, last
};

// Reads and checks the record at offset of data file d (found through key k,
// or k == d in physical order) and makes it d's current record.
std::int16_t isam_read_at(FileNumber data_file, FileNumber key, RecordOffset offset, void* buffer);
// Takes the offset an index search of key k returned; locks and reads the record.
std::int16_t isam_fetch_found(FileNumber key, RecordOffset offset, void* buffer);
// Whether isam_lock_record takes a region lock in the current lock mode:
// in every mode but 0 (nothing locked) and 3 (suspended). Asked at every
// step of a walk.
inline bool isam_reads_take_locks() { return isam_lock_mode != 0 && isam_lock_mode != 3; }
// Enters the record in the lock table and locks it as isam_lock_mode says.
std::int16_t isam_lock_record(RecordOffset offset, FileNumber data_file);
// data_release_record, which gives the slot's region lock back once the slot
// is marked released; the record's lock-table entry then no longer owns it.
std::int16_t isam_release_slot(FileNumber data_file, RecordOffset offset);
// Offset of data file d's current record, locked; 0 on failure (isam_status tells why).
RecordOffset current_record_position(FileNumber data_file);
std::int16_t isam_step_record(WalkDirection direction, FileNumber file, void* buffer);
std::int16_t isam_end_record(WalkDirection direction, FileNumber file, void* buffer);
