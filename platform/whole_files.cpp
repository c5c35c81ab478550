#include "platform/whole_files.h"

#include <cstdint>

#include "platform/file_failure.h"
#include "platform/named_files.h"
#include "platform/os_files.h"

namespace {

// The reason of a failed read or write: a lost network drive in so many
// words, anything else as `otherwise` says.
const char* transfer_failure_text(int result, const char* otherwise) {
  return result == os_transfer_drive_lost ? "the network drive was lost" : otherwise;
}

}  // namespace

bool read_whole_file(const char* name, std::string& bytes, std::size_t max_size) {
  bytes.clear();
  const int handle = os_file_open_reading(name);
  if (handle < 0) return false;
  const std::int64_t length = os_file_length(handle);
  if (length < 0 || static_cast<std::uint64_t>(length) > max_size) {
    record_file_failure(FileFailure::system_error, length < 0 ? "its length cannot be read" : "the file is too long");
    static_cast<void>(os_file_close(handle));  // only read, and failed already
    return false;
  }
  bytes.resize(static_cast<std::size_t>(length));
  std::size_t done = 0;
  bool ok = true;
  while (done < bytes.size()) {
    const int n = os_file_read(handle, &bytes[done], static_cast<std::uint32_t>(bytes.size() - done));
    if (n <= 0) {
      ok = n == 0;  // shorter than it was a moment ago: keep what is there
      if (!ok) record_file_failure(FileFailure::system_error, transfer_failure_text(n, "a read error"));
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  bytes.resize(done);
  static_cast<void>(os_file_close(handle));  // only read: a failed close loses nothing
  return ok;
}

namespace {

bool write_all(int handle, const void* bytes, std::size_t count) {
  const auto* data = static_cast<const std::uint8_t*>(bytes);
  std::size_t done = 0;
  while (done < count) {
    const std::size_t chunk = count - done < 0x40000000u ? count - done : 0x40000000u;
    const int n = os_file_write(handle, data + done, static_cast<std::uint32_t>(chunk));
    if (n <= 0) {
      record_file_failure(FileFailure::system_error,
                          transfer_failure_text(n, "it cannot be written in full (a full disk?)"));
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool write_whole_file(const char* name, const void* bytes, std::size_t count, bool sync) {
  const int handle = os_file_create(name);
  if (handle < 0) return false;
  bool ok = write_all(handle, bytes, count);
  if (ok && sync && os_file_sync(handle) != 0) {
    record_file_failure(FileFailure::system_error, "it cannot be put on disk");
    ok = false;
  }
  if (os_file_close(handle) != 0 && ok) {
    record_file_failure(FileFailure::system_error, "it cannot be closed");
    ok = false;
  }
  if (!ok) {
    const FileFailureReport reason = os_last_file_failure();
    // The write's failure is what the caller hears of, whether or not the
    // cut-short file could be taken away.
    static_cast<void>(os_file_remove(name));
    record_file_failure(reason.kind, reason.detail);
  }
  return ok;
}
