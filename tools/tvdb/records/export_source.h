// Where tvdb export takes its records from: beside running registers (the
// default), through the set opened to read beside others, each slot up to
// the used end that the data header gave under its header lock read as a
// steady record; or, with --exclusive, the data file read with plain reads
// as its map of slots stood at the start, refused while a register has it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/tvdb/set/data_file_view.h"
#include "tools/tvdb/set/reading_beside.h"

class ExportSource {
 public:
  ~ExportSource();
  // Empty, or why the file cannot be exported.
  std::string open(FileNumber number, bool beside_others);
  std::uint16_t record_length() const { return record_length_; }
  const std::string& file_name() const { return view_.data->file_name; }

  enum class Slot { record, released, skipped, end, failed };
  // The next slot: its offset, and its bytes for a record or a released
  // slot. A skipped one (beside others: busy, or changing too fast) has
  // been said on stderr with its offset; failed ends the export, said too.
  Slot next(RecordOffset& offset, std::vector<std::uint8_t>& record);
  const ReadingCounts& counts() const { return counts_; }
  // Back to the first slot with the counts at 0: export reads the file twice,
  // first only to see which runs of bytes are text. While quiet, a skipped
  // slot is not said (the pass that writes says it).
  void rewind();
  void set_quiet(bool quiet) { quiet_ = quiet; }
  const DataFileSpec& data() const { return *view_.data; }
  bool beside_others() const { return beside_; }

 private:
  DataFileView view_;
  bool beside_ = false;
  bool set_open_ = false;
  std::uint16_t record_length_ = 0;
  std::uint32_t slot_ = 0;            // --exclusive: the next slot of the map
  RecordOffset next_offset_ = 0;      // beside others: the next slot's offset
  std::int64_t used_end_ = 0;         // beside others: the header's last used byte
  ReadingCounts counts_;
  bool quiet_ = false;
};
