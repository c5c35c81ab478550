#include "platform/posix/local_file_systems.h"

#include <cerrno>

#if defined(__linux__)
#include <sys/vfs.h>
#endif

bool mapping_shows_every_write(long file_system_type) {
  // The magic numbers of statfs(2). Overlay file systems, FUSE and whatever
  // else stands between us and a page cache are left out: a read there is
  // the only view we know to be current.
  constexpr long local_types[] = {
      0xEF53,                          // ext2, ext3, ext4
      0x58465342,                      // XFS
      static_cast<long>(0x9123683Eu),  // btrfs
      0x01021994,                      // tmpfs
      static_cast<long>(0x858458F6u),  // ramfs
      static_cast<long>(0xF2F52010u),  // F2FS
  };
  for (long type : local_types)
    if (file_system_type == type) return true;
  return false;
}

bool file_mapping_shows_every_write(int fd) {
#if defined(__linux__)
  struct statfs fs {};
  int rc;
  do rc = fstatfs(fd, &fs);
  while (rc != 0 && errno == EINTR);
  return rc == 0 && mapping_shows_every_write(static_cast<long>(fs.f_type));
#else
  static_cast<void>(fd);  // no way to ask on this system: reads it is
  return false;
#endif
}
