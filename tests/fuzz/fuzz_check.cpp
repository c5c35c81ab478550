// The index structure check and tvdb check on the same databases as the
// open-walk-find target: one data or index file replaced by the input.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "file/control_block.h"
#include "file/file_header.h"
#include "file/file_table.h"
#include "index/check_tree.h"
#include "isam/isam.h"
#include "isam/isam_tables.h"
#include "tests/fuzz/fuzz_support.h"
#include "tools/tvdb/commands.h"
#include "tools/tvdb/set/open_set.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  start_fuzz_target("fuzz_check");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  write_input_database(data, size);
  run_library_input([] {
    if (isam_open("ZK$.P") != 0) return;
    for (FileNumber n = 0; n < file_count && n < max_file_numbers; ++n) {
      const FileControlBlock& block = control_blocks[n];
      if (block.block_state == block_free || key_owner[n] < 0) continue;
      std::vector<TreeFinding> findings;
      index_check_member(n, findings);
    }
    static_cast<void>(isam_close());  // a damaged input may fail its close: no fault of the close's
  });
  run_library_input([] {
    command_check({});
    library_work_in_progress = false;
  });
  return 0;
}
