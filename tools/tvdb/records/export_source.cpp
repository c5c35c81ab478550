/*
 * Hands out the slots of one data file in offset order, by one of two routes that open chooses:
 * plain reads over a map of slots, or steady reads through the opened set. open must succeed
 * before next is called, since it fixes the record length and the bounds. next moves a cursor and
 * keeps the counts, and rewind puts both back for another pass within the same bounds.
 */
#include "tools/tvdb/records/export_source.h"

#include <cstdio>

#include "file/slot_format.h"
#include "isam/isam.h"
#include "isam/isam_examine.h"
#include "tools/database_model/layout_description.h"
#include "tools/tvdb/set/busy_retry.h"
#include "tools/tvdb/set/open_set.h"

namespace {


}  // namespace

ExportSource::~ExportSource() {
  if (!set_open_) return;
  static_cast<void>(isam_close());  // a reader: nothing of ours to put on disk
  library_work_in_progress = false;
}

std::string ExportSource::open(FileNumber number, bool beside_others) {
  beside_ = beside_others;
  if (!beside_) {
    if (std::string error = open_data_file_view(number, view_); !error.empty()) return error;
    record_length_ = view_.map.record_length;
    return {};
  }
  if (std::string error = read_parameter_file(default_parameter_file, view_.layout); !error.empty())
    return std::string(default_parameter_file) + ": " + error;
  view_.data = view_.layout.data_file(number);
  if (view_.data == nullptr) return std::to_string(number) + " is not a data file of the set";
  std::string error;
  // Stays up until the destructor has closed the set. A failed open lowers it here, because
  // set_open_ is still false and the destructor then does nothing.
  library_work_in_progress = true;
  if (open_layout_waiting("export", one_file_layout_beside_others(view_.layout, *view_.data), error) != 0) {
    library_work_in_progress = false;
    return error;
  }
  // Set before the header is looked at, so that the error returns below still leave the closing to
  // the destructor.
  set_open_ = true;
  FileHeader header;
  BusyWait wait(reading_patience);
  std::int16_t status;
  // Only a lock held elsewhere is tried again, and only while the wait allows it; another status
  // ends the loop at once.
  while ((status = inspect_header_locked(number, header)) != 0 && lock_held_elsewhere(status) && wait.again()) {
  }
  if (status != 0) return view_.data->file_name + ": its header cannot be read: " + describe_status(status, number);
  if (inspect_data_geometry(header) != 0) return view_.data->file_name + ": its header cannot be used; run tvdb check";
  record_length_ = header.record_length;
  next_offset_ = inspect_first_slot(header.record_length);
  used_end_ = header.last_used_byte;
  return {};
}

void ExportSource::rewind() {
  slot_ = 0;
  if (beside_) next_offset_ = inspect_first_slot(record_length_);
  counts_ = {};
}

ExportSource::Slot ExportSource::next(RecordOffset& offset, std::vector<std::uint8_t>& record) {
  record.assign(record_length_, 0);
  if (!beside_) {
    if (slot_ >= view_.map.slot_count) return Slot::end;
    const std::uint32_t slot = slot_++;
    offset = view_.map.offset_of(slot);
    if (!view_.file.read(offset, record.data(), record.size())) {
      std::fprintf(stderr, "tvdb export: %s: the record at offset %u cannot be read\n", file_name().c_str(), offset);
      return Slot::failed;
    }
    if (view_.map.released[slot] != 0) return Slot::released;
    ++counts_.read;
    return Slot::record;
  }
  // The slot's last byte must lie within the used end. A 100-byte record at offset 901 ends at
  // 1000, so a used end of 1000 still takes it and 999 ends the pass. The sum is made in 64 bits
  // so that it cannot wrap.
  if (static_cast<std::int64_t>(next_offset_) + record_length_ - 1 > used_end_) return Slot::end;
  offset = next_offset_;
  // Moved on before the read, so a skipped slot is not offered again.
  next_offset_ += record_length_;
  const SteadyRecord steady = read_steady_record(view_.data->number, offset, record);
  if (steady.changed) ++counts_.changed;
  switch (steady.outcome) {
    case RecordRead::read: break;
    case RecordRead::busy:
    case RecordRead::unsteady:
      ++counts_.skipped;
      if (!quiet_)
        std::fprintf(stderr, "tvdb export: %s: the record at offset %u was %s; skipped\n", file_name().c_str(), offset,
                   steady.outcome == RecordRead::busy ? "held by another register throughout"
                                                      : "changing throughout");
      return Slot::skipped;
    case RecordRead::failed:
      std::fprintf(stderr, "tvdb export: %s: the record at offset %u cannot be read: %s\n", file_name().c_str(),
                   offset, describe_status(steady.status, view_.data->number).c_str());
      return Slot::failed;
  }
  // This route has no map of released slots, so the first byte just read decides.
  if (record[0] == released_mark) return Slot::released;
  ++counts_.read;
  return Slot::record;
}
