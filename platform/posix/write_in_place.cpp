#include "platform/posix/write_in_place.h"

#if defined(__linux__)

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

constexpr long ext_magic = 0xEF53;  // ext2, ext3 and ext4 share it

// Extents asked for per call; a file written in order has few.
constexpr std::uint32_t extents_per_call = 64;
// A walk that has not covered the file after this many calls gives up (the
// file system answered something that does not advance).
constexpr int max_calls = 4096;

// Flags that still mean "allocated, written, in place": the last extent of
// the file, and one made of several the file system merged for the answer.
constexpr std::uint32_t harmless_flags = FIEMAP_EXTENT_LAST | FIEMAP_EXTENT_MERGED;

}  // namespace

bool overwrites_in_place(int fd) {
  struct statfs fs {};
  int rc;
  do rc = fstatfs(fd, &fs);
  while (rc != 0 && errno == EINTR);
  if (rc != 0 || static_cast<long>(fs.f_type) != ext_magic) return false;
  // A file whose data goes through the journal (chattr +j) only has it on
  // disk once the journal commits, which another file's sync need not ask
  // for. (With the whole file system so mounted, every file's sync commits
  // the journal, so that case is covered by the final sync.)
  int flags = 0;
  if (ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) return false;
  return (flags & FS_JOURNAL_DATA_FL) == 0;
}

bool every_block_written(int fd, std::uint64_t from, std::uint64_t to) {
  // The request is the kernel's header followed by room for its answers.
  const std::size_t request_size = sizeof(struct fiemap) + extents_per_call * sizeof(struct fiemap_extent);
  auto* request = static_cast<struct fiemap*>(std::calloc(1, request_size));
  if (request == nullptr) return false;
  std::uint64_t covered = from;  // bytes [from, covered) proven
  bool proven = covered >= to;
  for (int call = 0; call < max_calls && !proven; ++call) {
    std::memset(request, 0, request_size);
    request->fm_start = covered;
    request->fm_length = to - covered;
    request->fm_flags = 0;
    request->fm_extent_count = extents_per_call;
    if (ioctl(fd, FS_IOC_FIEMAP, request) != 0) break;
    const std::uint32_t mapped = request->fm_mapped_extents;
    if (mapped == 0 || mapped > extents_per_call) break;  // a hole at `covered`, or nonsense
    bool sound = true;
    for (std::uint32_t i = 0; i < mapped && sound; ++i) {
      const struct fiemap_extent& extent = request->fm_extents[i];
      if (extent.fe_logical > covered || (extent.fe_flags & ~harmless_flags) != 0 || extent.fe_length == 0) {
        sound = false;  // a hole before it, or a block not simply in place
        break;
      }
      const std::uint64_t end = extent.fe_logical + extent.fe_length;
      if (end < extent.fe_logical) {
        sound = false;
        break;
      }
      if (end > covered) covered = end;
      if (covered >= to) proven = true;
    }
    if (!sound) break;
    if (!proven && (request->fm_extents[mapped - 1].fe_flags & FIEMAP_EXTENT_LAST) != 0) break;  // ends short
  }
  std::free(request);
  return proven;
}

namespace {

bool sync_whole_range(int fd, unsigned int flags) {
  int rc;
  do rc = sync_file_range(fd, 0, 0, flags);
  while (rc != 0 && errno == EINTR);
  return rc == 0;
}

}  // namespace

// Together the two steps are the one call that waits before, writes and
// waits after; nothing of ours writes to the file between them.
bool start_write_out(int fd) {
  return sync_whole_range(fd, SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE);
}

bool finish_write_out(int fd) { return sync_whole_range(fd, SYNC_FILE_RANGE_WAIT_AFTER); }

#else

bool overwrites_in_place(int) { return false; }
bool every_block_written(int, std::uint64_t, std::uint64_t) { return false; }
bool start_write_out(int) { return false; }
bool finish_write_out(int) { return false; }

#endif
