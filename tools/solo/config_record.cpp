#include "tools/solo/config_record.h"

#include <cstdio>
#include <cstring>

#include "platform/file_failure.h"
#include "platform/os_files.h"

namespace {

constexpr const char* config_file_name = "SYSCONFG.REC";

// Reads up to count bytes from the start; fewer only at the end of the file
// or on an error (the record is rewritten either way).
void read_record(int handle, unsigned char* record, std::uint32_t count) {
  std::uint32_t done = 0;
  while (done < count) {
    const int n = os_file_read(handle, record + done, count - done);
    if (n <= 0) return;
    done += static_cast<std::uint32_t>(n);
  }
}

void write_record(int handle, const unsigned char* record, std::uint32_t count) {
  std::uint32_t done = 0;
  while (done < count) {
    const int n = os_file_write(handle, record + done, count - done);
    if (n <= 0) return;
    done += static_cast<std::uint32_t>(n);
  }
}

}  // namespace

bool write_register_type_name(const char* name) {
  const int handle = os_file_open(config_file_name, ShareMode::shared);
  if (handle < 0) {
    std::fprintf(stderr, "tvsolo: cannot open %s: %s\n", config_file_name,
                 file_failure_text(os_last_file_failure()).c_str());
    return false;
  }
  unsigned char record[config_record_size] = {};
  read_record(handle, record, sizeof record);
  std::memcpy(record + register_type_name_offset, name, std::strlen(name) + 1);
  os_file_seek(handle, 0);
  write_record(handle, record, sizeof record);
  os_file_close(handle);
  return true;
}
