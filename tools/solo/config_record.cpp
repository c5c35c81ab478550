#include "tools/solo/config_record.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/file_failure.h"
#include "platform/os_files.h"

namespace {

constexpr const char* config_file_name = "SYSCONFG.REC";
constexpr std::uint32_t record_size = config_record_size;

void report(const std::string& doing, const std::string& why) {
  std::fprintf(stderr, "tvsolo: cannot %s %s: %s\n", doing.c_str(), config_file_name, why.c_str());
}

std::string of_the_record(std::uint32_t done) {
  return std::to_string(done) + " of " + std::to_string(record_size) + " bytes";
}

// The outcome of one transfer of the record at the start of the file.
struct Transfer {
  bool positioned = false;  // the seek to the start worked
  bool failed = false;      // a call reported an error
  std::uint32_t done = 0;   // bytes moved before it stopped
};

// Reads up to record_size bytes from the start. A read that comes back short
// is continued; only a read of 0 bytes is the end of the file.
Transfer read_record(int handle, unsigned char* record) {
  Transfer t;
  if (os_file_seek(handle, 0) != 0) return t;
  t.positioned = true;
  while (t.done < record_size) {
    const int n = os_file_read(handle, record + t.done, record_size - t.done);
    if (n < 0) {
      t.failed = true;
      return t;
    }
    if (n == 0) return t;
    t.done += static_cast<std::uint32_t>(n);
  }
  return t;
}

// Writes the whole record at the start and puts it on disk: the record only
// counts as written once the system has it there.
bool write_record(int handle, const unsigned char* record, Transfer& t) {
  t = {};
  if (os_file_seek(handle, 0) != 0) return false;
  t.positioned = true;
  while (t.done < record_size) {
    const int n = os_file_write(handle, record + t.done, record_size - t.done);
    if (n <= 0) {
      t.failed = true;
      return false;
    }
    t.done += static_cast<std::uint32_t>(n);
  }
  return os_file_sync(handle) == 0;
}

std::string why_the_write_failed(const Transfer& t) {
  if (!t.positioned) return "the seek to its start failed";
  if (t.failed) return "the write failed after " + of_the_record(t.done);
  return "the system could not put it on disk";
}

// Closing may be left unchecked: either the record is on disk already (it
// was synced) or the call is a failure that has already been reported.
void close_record_file(int handle) { static_cast<void>(os_file_close(handle)); }

}  // namespace

bool write_register_type_name(const char* name) {
  const std::size_t name_bytes = std::strlen(name) + 1;
  if (name_bytes > config_record_size - register_type_name_offset) return false;

  const int handle = os_file_open(config_file_name, ShareMode::shared);
  if (handle < 0) {
    report("open", file_failure_text(os_last_file_failure()));
    return false;
  }

  // A record that could not be read whole is not rewritten: writing it back
  // would put zeros where the system's configuration was.
  unsigned char old_record[config_record_size] = {};
  const Transfer read = read_record(handle, old_record);
  if (!read.positioned || read.failed || read.done < record_size) {
    std::string why;
    if (!read.positioned) why = "the seek to its start failed";
    else if (read.failed) why = "the read failed after " + of_the_record(read.done);
    else why = "it holds only " + std::to_string(read.done) + " bytes, the record takes " +
               std::to_string(record_size);
    report("read", why);
    close_record_file(handle);
    return false;
  }

  unsigned char record[config_record_size];
  std::memcpy(record, old_record, sizeof record);
  std::memcpy(record + register_type_name_offset, name, name_bytes);
  Transfer written;
  if (write_record(handle, record, written)) {
    close_record_file(handle);
    return true;
  }

  // Only the name's bytes differ from what the file held, so writing the old
  // record again undoes whatever part of the new one reached the file.
  Transfer restored;
  const bool put_back = write_record(handle, old_record, restored);
  report("write", why_the_write_failed(written) +
                      (put_back ? "; the old record was put back"
                                : "; putting the old record back failed too (" +
                                      why_the_write_failed(restored) +
                                      "), so its register type may be half written"));
  close_record_file(handle);
  return false;
}
