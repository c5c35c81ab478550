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

#include "platform/fault_points.h"
#include "platform/flush_bookkeeping.h"
#include "platform/os_files.h"
#include "platform/windows/flush_keeping.h"
#include "platform/windows/handle_table.h"

namespace {

constexpr std::size_t max_kept_files = 256;

struct KeptFile {
  std::uint32_t volume;
  std::uint64_t identity;
  std::string full_path;
};

bool deferred = false;
std::vector<KeptFile> kept_files;  // closed files awaiting the deferred flush
int data_syncs = 0;

void flush_file(HANDLE file) {
  ++data_syncs;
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

bool already_kept(const OsHandle& entry) {
  for (const KeptFile& kept : kept_files)
    if (same_file(entry, kept)) return true;
  return false;
}

}  // namespace

void os_flush_written_files() {
  if (fault_point(FaultOperation::flush) != FaultOutcome::none) return;  // nothing flushed
  if (deferred) return;
  flush_everything();
}

void os_set_flush_deferred(bool defer) {
  if (deferred && !defer) {
    deferred = false;
    flush_everything();
    return;
  }
  deferred = defer;
}

void note_written_file_closed(const OsHandle& entry) {
  if (deferred) {
    if (already_kept(entry)) return;
    if (kept_files.size() < max_kept_files) {
      kept_files.push_back(KeptFile{entry.volume, entry.file_identity, entry.full_path});
      return;
    }
  }
  flush_file(entry.file);
}

int os_files_awaiting_flush() {
  int count = static_cast<int>(kept_files.size());
  for_each_handle([&count](OsHandle& entry) {
    if (entry.written) ++count;
  });
  return count;
}

int os_data_syncs() { return data_syncs; }

// FlushFileBuffers has no counterpart that leaves the cache flush out.
int os_files_written_out() { return 0; }
