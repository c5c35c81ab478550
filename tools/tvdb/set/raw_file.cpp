/*
 * Reads and writes byte ranges of a file by absolute position through a raw handle. A RawFile owns
 * one handle and the length last asked for it; both opens set the two together, and its reads are
 * checked against that length before read_exactly_at seeks and loops. The free functions below
 * open, use and close a handle of their own, so they share no state with a RawFile.
 */
#include "tools/tvdb/set/raw_file.h"

#include "platform/named_files.h"
#include "platform/os_files.h"

// Only ever read: a close that fails loses nothing.
RawFile::~RawFile() {
  if (handle_ >= 0) static_cast<void>(os_file_close(handle_));
}

bool RawFile::open(const std::string& path) {
  // A handle from an earlier open is given back first, so one object can serve several files in
  // turn.
  if (handle_ >= 0) static_cast<void>(os_file_close(handle_));
  handle_ = os_file_open_reading(path.c_str());
  return handle_ >= 0 && refresh_length();
}

bool RawFile::open_beside_others(const std::string& path) {
  if (handle_ >= 0) static_cast<void>(os_file_close(handle_));
  handle_ = os_file_open_beside_others(path.c_str());
  return handle_ >= 0 && refresh_length();
}

bool RawFile::refresh_length() {
  if (handle_ < 0) return false;
  const std::int64_t length = os_file_length(handle_);
  if (length < 0) {
    // Without a length no read can be bounded, so the handle goes too and later reads fail on
    // handle_ < 0.
    static_cast<void>(os_file_close(handle_));
    handle_ = -1;
    return false;
  }
  length_ = static_cast<std::uint64_t>(length);
  return true;
}

bool RawFile::read(std::uint64_t position, void* buffer, std::size_t count) const {
  // position is tested first so that the subtraction cannot wrap: with length 1000 and position
  // 900, a count of 200 is refused because only 100 bytes remain.
  if (handle_ < 0 || position > length_ || count > length_ - position) return false;
  return read_exactly_at(handle_, position, buffer, count);
}

bool read_exactly_at(int handle, std::uint64_t position, void* buffer, std::size_t count) {
  // The handle's positions are 32-bit: the keyed files never grow past 2^31.
  if (position + count > 0xFFFFFFFFu) return false;
  if (os_file_seek(handle, static_cast<std::uint32_t>(position)) != 0) return false;
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::size_t done = 0;
  // One read may deliver fewer bytes than asked, so the loop goes on from where it stopped; 0
  // means the file ended early and fails like an error.
  while (done < count) {
    const int got = os_file_read(handle, out + done, static_cast<std::uint32_t>(count - done));
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

bool RawFile::read_header(int member, FileHeader& header) const {
  std::uint8_t bytes[file_header_size];
  if (member < 0 || !read(static_cast<std::uint64_t>(file_header_size) * member, bytes, sizeof bytes))
    return false;
  decode_file_header(bytes, header);
  return true;
}

bool write_file_at(const std::string& path, std::uint64_t position, const std::uint8_t* bytes,
                   std::size_t count) {
  if (position + count > 0xFFFFFFFFu) return false;
  const int handle = os_file_open(path.c_str(), ShareMode::exclusive);
  if (handle < 0) return false;
  bool ok = os_file_seek(handle, static_cast<std::uint32_t>(position)) == 0;
  std::size_t done = 0;
  while (ok && done < count) {
    const int put = os_file_write(handle, bytes + done, static_cast<std::uint32_t>(count - done));
    if (put <= 0) ok = false;
    else done += static_cast<std::size_t>(put);
  }
  // The close counts towards the result, even when every byte was accepted.
  if (os_file_close(handle) != 0) ok = false;
  return ok;
}

bool sync_file(const std::string& path) {
  const int handle = os_file_open_reading(path.c_str());
  if (handle < 0) return false;
  const bool ok = os_file_sync(handle) == 0;
  // The close stands first in the condition, so the handle is given back even when the sync
  // failed.
  return os_file_close(handle) == 0 && ok;
}

bool sync_directory_of(const std::string& path) { return os_sync_directory_of(path.c_str()) == 0; }
