#include "platform/posix/network_errors.h"

#include <cerrno>

#if defined(__linux__)
#include <sys/vfs.h>
#endif

bool network_error(int error) {
  switch (error) {
    case ESTALE:
    case ENOTCONN:
    case ECONNRESET:
    case ECONNABORTED:
    case ECONNREFUSED:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENETDOWN:
    case ENETUNREACH:
    case ENETRESET:
    case ETIMEDOUT:
    case ENOLINK:
    case EREMOTEIO: return true;
    default: return false;
  }
}

bool network_io_error(int fd) {
#if defined(__linux__)
  // The magic numbers of statfs(2) for the network file systems.
  constexpr long network_types[] = {
      0x6969,                   // NFS
      0x517B,                   // SMB
      static_cast<long>(0xFF534D42u),  // CIFS
      static_cast<long>(0xFE534D42u),  // SMB2
      0x564C,                   // NCP
      0x5346414F,               // AFS
      0x73757245,               // Coda
      0x00C36400,               // Ceph
      0x01021997,               // 9P
  };
  struct statfs fs {};
  int rc;
  do rc = fstatfs(fd, &fs);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) return false;
  for (long type : network_types)
    if (static_cast<long>(fs.f_type) == type) return true;
#else
  static_cast<void>(fd);  // no way to ask on this system: a disk's EIO
#endif
  return false;
}
