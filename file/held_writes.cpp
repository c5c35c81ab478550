#include "file/held_writes.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "file/file_header.h"
#include "file/io_status.h"
#include "file/status_codes.h"
#include "platform/flush_hold.h"
#include "platform/os_files.h"

namespace {

// Pages written out in one system call at most: 1 MiB.
constexpr std::uint32_t pages_per_write = 256;

struct HeldFile {
  FileControlBlock* host = nullptr;
  std::int64_t disk_length = 0;  // the file's length at the system
  std::int64_t length = 0;       // as the held writes make it
  // Each page holds every byte of its 4 KiB of the file (those the held
  // writes did not touch as they were at the system, zeros past its end).
  std::unordered_map<std::uint32_t, std::unique_ptr<std::uint8_t[]>> pages;
  bool failed = false;  // a write-out failed: the file's transfers fail
};

// Few files at a time: the data file and its index files.
std::vector<HeldFile>& held_files() {
  static std::vector<HeldFile> files;
  return files;
}

std::size_t held_bytes = 0;
bool hooks_set = false;

void write_out_at_flush() { static_cast<void>(write_out_every_held_file()); }  // a failure stays with its file

// At exit the held bytes go to the system, as the writes one by one would
// have left them there; nothing is synced.
void write_out_at_exit() { static_cast<void>(write_out_every_held_file()); }

void set_hooks() {
  if (hooks_set) return;
  hooks_set = true;
  os_set_before_flush(write_out_at_flush);
  std::atexit(write_out_at_exit);
}

HeldFile* find_held(const FileControlBlock* host) {
  for (HeldFile& file : held_files())
    if (file.host == host) return &file;
  return nullptr;
}

void forget(const HeldFile* file) {
  std::vector<HeldFile>& files = held_files();
  for (std::size_t i = 0; i < files.size(); ++i)
    if (&files[i] == file) {
      files.erase(files.begin() + static_cast<std::ptrdiff_t>(i));
      held_writes_state::files = files.size();
      return;
    }
}

// Reads bytes [from, to) of the file at the system into bytes; false when
// the system answers fewer than it holds.
bool read_from_system(FileControlBlock* host, std::int64_t from, std::int64_t to, std::uint8_t* bytes) {
  host->file_position = -1;
  while (from < to) {
    if (os_file_seek(host->os_handle, static_cast<std::uint32_t>(from)) != 0) return false;
    const int got = os_file_read(host->os_handle, bytes, static_cast<std::uint32_t>(to - from));
    if (got <= 0) return false;
    from += got;
    bytes += got;
  }
  return true;
}

// The page, read in from the system when it is not held yet; nullptr when
// that read failed.
std::uint8_t* page_of(HeldFile& file, std::uint32_t number) {
  auto found = file.pages.find(number);
  if (found != file.pages.end()) return found->second.get();
  std::unique_ptr<std::uint8_t[]> page(new std::uint8_t[held_page_size]);
  const std::int64_t start = std::int64_t{number} * held_page_size;
  const std::int64_t end = std::min<std::int64_t>(start + held_page_size, file.disk_length);
  std::int64_t known = start;
  if (end > start) {
    if (!read_from_system(file.host, start, end, page.get())) return nullptr;
    known = end;
  }
  std::memset(page.get() + (known - start), 0, static_cast<std::size_t>(start + held_page_size - known));
  held_bytes += held_page_size;
  return file.pages.emplace(number, std::move(page)).first->second.get();
}

bool write_to_system(FileControlBlock* host, std::int64_t position, const std::uint8_t* bytes, std::int64_t count) {
  host->file_position = -1;
  while (count > 0) {
    if (os_file_seek(host->os_handle, static_cast<std::uint32_t>(position)) != 0) return false;
    const int put = os_file_write(host->os_handle, bytes, static_cast<std::uint32_t>(count));
    if (put <= 0) return false;
    position += put;
    bytes += put;
    count -= put;
  }
  return true;
}

bool write_out(HeldFile& file) {
  std::vector<std::uint32_t> numbers;
  numbers.reserve(file.pages.size());
  for (const auto& [number, page] : file.pages) numbers.push_back(number);
  std::sort(numbers.begin(), numbers.end());
  std::vector<std::uint8_t> run;
  run.reserve(std::size_t{pages_per_write} * held_page_size);
  std::size_t i = 0;
  while (i < numbers.size()) {
    const std::uint32_t first = numbers[i];
    run.clear();
    std::size_t j = i;
    while (j < numbers.size() && numbers[j] == first + (j - i) && j - i < pages_per_write) {
      const std::uint8_t* page = file.pages[numbers[j]].get();
      run.insert(run.end(), page, page + held_page_size);
      ++j;
    }
    const std::int64_t start = std::int64_t{first} * held_page_size;
    // Nothing past the file's end: the last page is cut where it ends.
    const std::int64_t count = std::min<std::int64_t>(static_cast<std::int64_t>(run.size()), file.length - start);
    if (count > 0 && !write_to_system(file.host, start, run.data(), count)) {
      file.failed = true;
      return false;
    }
    if (start + count > file.disk_length) file.disk_length = start + count;
    for (std::size_t k = i; k < j; ++k) file.pages.erase(numbers[k]);
    held_bytes -= (j - i) * held_page_size;
    i = j;
  }
  return true;
}

}  // namespace

bool writes_to_hold(const FileControlBlock* host) {
  const FileHeader& header = host->header_image;
  if (header.file_type != file_type_data && header.file_type != file_type_index) return false;
  if ((header.file_mode & (mode_shared | mode_read_only | mode_beside_others)) != 0) return false;
  return os_flushes_deferred();
}

bool holds_writes_of(const FileControlBlock* host) { return find_held(host) != nullptr; }

namespace held_writes_state {
std::size_t files = 0;
}

std::int16_t held_write(FileControlBlock* host, std::uint32_t position, const void* buffer, std::uint16_t length) {
  HeldFile* file = find_held(host);
  if (file == nullptr) {
    const std::int64_t on_disk = os_file_length(host->os_handle);
    if (on_disk < 0) return set_io_status(status::short_write);
    set_hooks();
    held_files().push_back(HeldFile{host, on_disk, on_disk, {}, false});
    held_writes_state::files = held_files().size();
    file = &held_files().back();
  }
  if (file->failed) return set_io_status(status::short_write);
  const auto* from = static_cast<const std::uint8_t*>(buffer);
  std::uint32_t at = position;
  std::uint32_t left = length;
  while (left > 0) {
    std::uint8_t* page = page_of(*file, at / held_page_size);
    if (page == nullptr) return set_io_status(status::short_write);
    const std::uint32_t in_page = at % held_page_size;
    const std::uint32_t piece = std::min(left, held_page_size - in_page);
    std::memcpy(page + in_page, from, piece);
    from += piece;
    at += piece;
    left -= piece;
  }
  file->length = std::max<std::int64_t>(file->length, std::int64_t{position} + length);
  host->file_position = -1;
  if (held_bytes > held_bytes_cap && !write_out_every_held_file()) return set_io_status(status::short_write);
  return status::ok;
}

int held_read(FileControlBlock* host, std::uint32_t position, void* buffer, std::uint16_t length) {
  HeldFile* file = find_held(host);
  if (file == nullptr || file->failed) return -1;
  host->file_position = -1;
  auto* to = static_cast<std::uint8_t*>(buffer);
  const std::int64_t end = std::min<std::int64_t>(std::int64_t{position} + length, file->length);
  std::int64_t at = position;
  while (at < end) {
    const std::uint32_t number = static_cast<std::uint32_t>(at / held_page_size);
    const std::int64_t page_end = std::min<std::int64_t>(std::int64_t{number + 1} * held_page_size, end);
    auto found = file->pages.find(number);
    if (found != file->pages.end()) {
      std::memcpy(to, found->second.get() + (at - std::int64_t{number} * held_page_size),
                  static_cast<std::size_t>(page_end - at));
    } else {
      // Not held: what the system has, and zeros past its end (a file
      // written beyond its end reads zeros in between).
      const std::int64_t known = std::min(page_end, std::max(at, file->disk_length));
      if (known > at && !read_from_system(host, at, known, to)) return -1;
      std::memset(to + (known - at), 0, static_cast<std::size_t>(page_end - known));
    }
    to += page_end - at;
    at = page_end;
  }
  return static_cast<int>(at - position);
}

std::int64_t held_length(const FileControlBlock* host) {
  const HeldFile* file = find_held(host);
  return file == nullptr ? -1 : file->length;
}

int write_out_held(FileControlBlock* host) {
  HeldFile* file = find_held(host);
  if (file == nullptr) return 0;
  const bool written = write_out(*file);
  held_bytes -= file->pages.size() * held_page_size;
  forget(file);
  return written ? 0 : -1;
}

bool write_out_every_held_file() {
  bool written = true;
  std::vector<HeldFile>& files = held_files();
  for (std::size_t i = 0; i < files.size();) {
    if (write_out(files[i])) {
      files.erase(files.begin() + static_cast<std::ptrdiff_t>(i));
      held_writes_state::files = files.size();
    } else {
      written = false;
      ++i;
    }
  }
  return written;
}

void release_every_held_file() {
  static_cast<void>(write_out_every_held_file());  // a failed write has no one left to tell
  held_files().clear();
  held_writes_state::files = 0;
  held_bytes = 0;
}
