// The parameter file, given by the input, read by isam_open beside the
// sample database's files (and by the tools, through the same description);
// when the set opens, a few records of every data file are read. The open
// from the text's description must end as the open of the file does, and a
// layout the tools read must be written and read back unchanged.
#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <string>
#include <vector>

#include "file/control_block.h"
#include "file/file_header.h"
#include "file/file_table.h"
#include "isam/isam.h"
#include "isam/isam_tables.h"
#include "isam/parameter_description.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/test_support.h"
#include "tools/database_model/layout_description.h"

namespace {

std::vector<std::uint8_t> buffer(65536);
bool written = false;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  start_fuzz_target("fuzz_parameter_file");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The files are never written by what runs here: the sample is put down once.
  if (!written) {
    write_database_image(baseline(0), scratch_directory());
    written = true;
  }
  write_file_bytes("ZK$.P", Bytes(data, data + size));
  const std::string text(reinterpret_cast<const char*>(data), size);
  run_library_input([&text] {
    const std::int16_t from_text = isam_open_description(isam_describe_parameter_text(text));
    const FileNumber file_from_text = isam_status_file;
    static_cast<void>(isam_close());  // a damaged input may fail its close: no fault of the close's
    const std::int16_t opened = isam_open("ZK$.P");
    if (opened != from_text || (opened != 0 && isam_status_file != file_from_text)) std::abort();
    if (opened != 0) return;
    for (FileNumber d = 0; d < file_count && d < max_file_numbers; ++d) {
      if (file_claimed[d] == 0 || control_blocks[d].header_image.file_type != file_type_data) continue;
      int n = 0;
      for (std::int16_t rc = isam_first_record(d, buffer.data()); rc == 0 && n < 20; ++n)
        rc = isam_next_record(d, buffer.data());
      for (int k = 0; k < max_keys_per_file && key_list[d][k] != -1; ++k) {
        n = 0;
        for (std::int16_t rc = isam_first_record(key_list[d][k], buffer.data()); rc == 0 && n < 20; ++n)
          rc = isam_next_record(key_list[d][k], buffer.data());
      }
    }
    static_cast<void>(isam_close());  // a damaged input may fail its close: no fault of the close's
  });
  DatabaseLayout layout;
  if (read_parameter_file("ZK$.P", layout).empty()) {
    const ParameterDescription written = describe_layout(layout);
    if (isam_describe_parameter_text(isam_encode_parameter_description(written)) != written) std::abort();
  }
  return 0;
}
