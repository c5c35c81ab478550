// Open, walk and find with one data or index file of the database replaced
// by the input (see write_input_database): every data file is walked in
// physical order, every key in key order both ways, and records met on the
// walk are looked up again by each of their keys.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "file/control_block.h"
#include "file/file_header.h"
#include "file/file_table.h"
#include "isam/isam.h"
#include "isam/isam_tables.h"
#include "isam/key_assembly.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// Enough steps to pass many nodes of the grown database, few enough that an
// input stays well below a second.
constexpr int steps = 400;
constexpr int looked_up = 6;

std::vector<std::uint8_t> buffer(65536);

bool is_open_data_file(FileNumber n) {
  if (n >= file_count || file_claimed[n] == 0) return false;
  return control_blocks[n].block_state != block_free && control_blocks[n].header_image.file_type == file_type_data;
}

void walk_key(FileNumber key) {
  int n = 0;
  for (std::int16_t rc = isam_first_record(key, buffer.data()); rc == 0 && n < steps; ++n)
    rc = isam_next_record(key, buffer.data());
  n = 0;
  for (std::int16_t rc = isam_last_record(key, buffer.data()); rc == 0 && n < steps; ++n)
    rc = isam_previous_record(key, buffer.data());
}

void walk_data_file(FileNumber d) {
  std::vector<std::vector<std::uint8_t>> records;
  std::vector<RecordOffset> offsets;
  const std::size_t length = control_blocks[d].header_image.record_length;
  int n = 0;
  for (std::int16_t rc = isam_first_record(d, buffer.data()); rc == 0 && n < steps; ++n) {
    if (n % 37 == 0 && records.size() < looked_up) {
      records.emplace_back(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length));
      offsets.push_back(current_record_offset[d]);
    }
    rc = isam_next_record(d, buffer.data());
  }
  for (int k = 0; k < max_keys_per_file && key_list[d][k] != -1; ++k) {
    const FileNumber key = key_list[d][k];
    walk_key(key);
    for (std::size_t r = 0; r < records.size(); ++r) {
      std::uint8_t target[key_buffer_size] = {};
      build_key(key, records[r].data(), target, offsets[r]);
      // Any status is a fair answer to a damaged input; only a crash is not.
      static_cast<void>(isam_find_record(key, target, buffer.data()));
      static_cast<void>(isam_find_at_least_record(key, target, buffer.data()));
      static_cast<void>(isam_find_at_most_record(key, target, buffer.data()));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  start_fuzz_target("fuzz_open_walk_find");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  write_input_database(data, size);
  run_library_input([] {
    if (isam_open("ZK$.P") != 0) return;
    for (FileNumber d = 0; d < max_file_numbers; ++d)
      if (is_open_data_file(d)) walk_data_file(d);
    static_cast<void>(isam_close());  // a damaged input may fail its close: no fault of the close's
  });
  return 0;
}
