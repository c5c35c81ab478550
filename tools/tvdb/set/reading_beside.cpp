/*
 * Derives layouts whose files open beside running registers, and reads single records from files
 * that others may be writing. The layout functions work on copies, so the caller's layout keeps
 * its own modes. The record read compares two locked reads and retries under one bounded wait.
 */
#include "tools/tvdb/set/reading_beside.h"

#include <algorithm>

#include "file/file_header.h"
#include "isam/isam_examine.h"
#include "tools/tvdb/set/busy_retry.h"
#include "tools/tvdb/set/one_file_layout.h"

namespace {

std::int16_t beside_mode(std::int16_t mode) {
  // Of the old mode just the permanent bit survives; its other bits are dropped before the reading
  // bit is set.
  return static_cast<std::int16_t>((static_cast<std::uint16_t>(mode) & mode_permanent) | mode_reading_beside_others);
}

}  // namespace

DatabaseLayout beside_others_layout(const DatabaseLayout& layout) {
  DatabaseLayout copy = layout;
  for (DataFileSpec& data : copy.data_files) {
    data.file_mode = beside_mode(data.file_mode);
    for (IndexFileSpec& index : data.indexes) index.file_mode = beside_mode(index.file_mode);
  }
  return copy;
}

DatabaseLayout one_file_layout_beside_others(const DatabaseLayout& whole, const DataFileSpec& data) {
  // With the files' own modes one_file_layout keeps file 0 in the set; the
  // modes are all ours.
  return one_file_layout(beside_others_layout(whole), data, false);
}

SteadyRecord read_steady_record(FileNumber data_file, RecordOffset offset, std::vector<std::uint8_t>& record) {
  SteadyRecord result;
  // The caller sizes record beforehand: that size also sets the second buffer and the span
  // compared.
  std::vector<std::uint8_t> again(record.size());
  BusyWait wait(reading_patience);
  for (;;) {
    std::int16_t status = inspect_read_record_locked(data_file, offset, record.data());
    // The lock is taken per read, so a writer can get in between the two; comparing them shows it.
    if (status == 0) status = inspect_read_record_locked(data_file, offset, again.data());
    if (status == 0 && std::equal(record.begin(), record.end(), again.begin())) {
      result.outcome = RecordRead::read;
      return result;
    }
    if (status == 0) result.changed = true;
    else if (!lock_held_elsewhere(status)) {
      result.outcome = RecordRead::failed;
      result.status = status;
      return result;
    }
    if (!wait.again()) {
      // The last round decides: status 0 means both reads worked but differed, otherwise the lock
      // was still held.
      result.outcome = status == 0 ? RecordRead::unsteady : RecordRead::busy;
      return result;
    }
  }
}
