// A handle of ours on a file is found by the file's device and inode.
#include "platform/held_file_access.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/handle_table.h"

namespace {

OsHandle* handle_on(const char* name, bool for_writing) {
  struct stat wanted {};
  if (stat(name, &wanted) != 0) return nullptr;
  OsHandle* found = nullptr;
  for_each_handle([&](OsHandle& entry) {
    struct stat st {};
    if (found == nullptr && fstat(entry.fd, &st) == 0 && st.st_dev == wanted.st_dev &&
        st.st_ino == wanted.st_ino && (!for_writing || entry.writable))
      found = &entry;
  });
  return found;
}

}  // namespace

bool os_read_held_file(const char* name, std::vector<std::uint8_t>* bytes) {
  OsHandle* entry = handle_on(name, false);
  struct stat st {};
  if (entry == nullptr || fstat(entry->fd, &st) != 0) return false;
  bytes->assign(static_cast<std::size_t>(st.st_size), 0);
  std::size_t done = 0;
  while (done < bytes->size()) {
    ssize_t n = pread(entry->fd, bytes->data() + done, bytes->size() - done,
                      static_cast<off_t>(done));
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool os_replace_held_file(const char* name, const std::vector<std::uint8_t>& bytes) {
  OsHandle* entry = handle_on(name, true);
  if (entry == nullptr) return false;
  // The cut and rewrite may give the file new blocks: what the flush proved
  // of the old ones no longer holds.
  entry->allocation_proven = false;
  if (ftruncate(entry->fd, static_cast<off_t>(bytes.size())) != 0) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = pwrite(entry->fd, bytes.data() + done, bytes.size() - done,
                       static_cast<off_t>(done));
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}
