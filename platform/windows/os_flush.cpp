// The disk flush: FlushFileBuffers on the files written through this layer
// since the last flush, never the whole machine (which would stall every
// other program, and every register's writes on a network drive, behind our
// few pages).
//
// Files written and then closed must not escape the next flush. A written
// handle closed while flushes are not deferred is flushed at the close.
// While they are deferred (bulk loads) flushing at every close would defeat
// the deferral, and keeping the handle open, as other systems can, would keep
// its sharing mode and refuse the reopen that follows every growth of a
// file. So the file's name and identity are remembered, once per file, and
// the end of the deferral flushes it: through a handle of ours still open on
// it with write access when there is one, else through a handle opened for
// the flush alone. Past a cap of distinct remembered files a deferred close
// flushes at once after all.
#include <windows.h>

#include <string>
#include <vector>

#include "platform/flush_deferral.h"
#include "platform/os_files.h"
#include "platform/windows/flush_keeping.h"
#include "platform/windows/handle_table.h"

namespace {

struct KeptFile {
  std::uint32_t volume;
  std::uint64_t identity;
  std::string full_path;
};

std::vector<KeptFile> kept_files;  // closed files awaiting the deferred flush

void flush_file(HANDLE file) {
  count_data_sync();
  FlushFileBuffers(file);
}

bool same_file(const OsHandle& entry, const KeptFile& kept) {
  return entry.volume == kept.volume && entry.file_identity == kept.identity;
}

void flush_kept(const KeptFile& kept) {
  OsHandle* writer = nullptr;
  for_each_handle([&](OsHandle& entry) {
    if (writer == nullptr && entry.mode != ShareMode::read_only && same_file(entry, kept))
      writer = &entry;
  });
  if (writer != nullptr) {
    flush_file(writer->file);
    return;
  }
  HANDLE file = CreateFileA(kept.full_path.c_str(), GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;  // held by another program: nothing we can do
  flush_file(file);
  CloseHandle(file);
}

}  // namespace

void flush_everything() {
  std::vector<KeptFile> flushed;
  for_each_handle([&](OsHandle& entry) {
    if (entry.written) {
      flush_file(entry.file);
      entry.written = false;
      flushed.push_back(KeptFile{entry.volume, entry.file_identity, {}});
    }
  });
  for (const KeptFile& kept : kept_files) {
    bool done = false;
    for (const KeptFile& f : flushed)
      done = done || (f.volume == kept.volume && f.identity == kept.identity);
    if (!done) flush_kept(kept);
  }
  kept_files.clear();
}

std::size_t kept_file_count() { return kept_files.size(); }

namespace {

bool already_kept(const OsHandle& entry) {
  for (const KeptFile& kept : kept_files)
    if (same_file(entry, kept)) return true;
  return false;
}

}  // namespace

void note_written_file_closed(const OsHandle& entry) {
  if (flush_is_deferred()) {
    if (already_kept(entry)) return;
    if (kept_files.size() < max_kept_files) {
      kept_files.push_back(KeptFile{entry.volume, entry.file_identity, entry.full_path});
      return;
    }
  }
  flush_file(entry.file);
}
