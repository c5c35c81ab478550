/*
 * Replaces, tests for and removes files given by DOS name, and flushes their directories. Each
 * call resolves the name to a host path before the POSIX call; those returning int give -1 with
 * the reason recorded. A rename or removal reaches the disk for certain only once
 * os_sync_directory_of has synced the directory.
 */
#include "platform/named_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/dos_names.h"
#include "platform/posix/named_open.h"

namespace {

bool resolved(const char* name, NamePurpose purpose, std::string& path) {
  const ResolvedName result = resolve_dos_name(name, purpose);
  if (!result.found) {
    record_file_failure(result.failure.kind, result.failure.detail);
    return false;
  }
  path = result.path;
  return true;
}

}  // namespace

int os_file_replace(const char* from, const char* to) {
  std::string source, target;
  // A source that fails to resolve stops here, so its recorded reason is not overwritten by the
  // target's.
  if (!resolved(from, NamePurpose::existing, source) || !resolved(to, NamePurpose::create, target))
    return -1;
  if (std::rename(source.c_str(), target.c_str()) != 0) {
    // Both names were found: ENOTDIR and EISDIR mean a directory on one side.
    if (errno == ENOTDIR || errno == EISDIR) record_file_failure(FileFailure::not_regular_file);
    else record_errno_failure(errno);
    return -1;
  }
  return 0;
}

// Unlike the other calls, records no failure itself: a missing file is an ordinary answer.
bool os_file_exists(const char* name) {
  const ResolvedName result = resolve_dos_name(name, NamePurpose::existing);
  return result.found && result.exists;
}

int os_file_remove(const char* name) {
  std::string path;
  if (!resolved(name, NamePurpose::existing, path)) return -1;
  if (unlink(path.c_str()) != 0) {
    record_errno_failure(errno);
    return -1;
  }
  return 0;
}

int os_sync_directory_of(const char* name) {
  std::string path;
  if (!resolved(name, NamePurpose::create, path)) return -1;
  const std::size_t slash = path.rfind('/');
  // data/a.dat gives data, /a.dat gives /, and a bare a.dat the working directory.
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  int fd;
  do fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    record_errno_failure(errno);
    return -1;
  }
  int rc;
  do rc = fsync(fd);
  while (rc != 0 && errno == EINTR);
  // Saved because close may change errno.
  const int error = errno;
  close(fd);
  if (rc != 0) {
    record_errno_failure(error);
    return -1;
  }
  return 0;
}
