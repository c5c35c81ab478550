#include "platform/posix/named_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/dos_names.h"

FileFailure failure_of_errno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR: return FileFailure::no_such_file;
    case EACCES:
    case EPERM: return FileFailure::permission_denied;
    case EROFS: return FileFailure::read_only_file_system;
    case EISDIR: return FileFailure::not_regular_file;
    case ETXTBSY: return FileFailure::in_use;
    default: return FileFailure::system_error;
  }
}

void record_errno_failure(int error) {
  const FileFailure kind = failure_of_errno(error);
  record_file_failure(kind, kind == FileFailure::system_error ? std::strerror(error) : "");
}

namespace {

int open_path(const std::string& path, int flags) {
  int fd;
  do fd = open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY, 0666);
  while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

int open_named(const char* name, int flags) {
  const bool create = (flags & O_CREAT) != 0;
  ResolvedName target = translate_dos_name(name);
  if (!target.found) {
    record_file_failure(target.failure.kind, target.failure.detail);
    return -1;
  }
  // A file being created must take the name of an existing case variant, so
  // the directory is consulted whenever the exact name is not there yet.
  int fd = create ? -1 : open_path(target.path, flags);
  if (fd >= 0) return fd;
  if (!create && errno != ENOENT && errno != ENOTDIR) {
    record_errno_failure(errno);
    return -1;
  }
  target = resolve_dos_name(name, create ? NamePurpose::create : NamePurpose::existing);
  if (!target.found) {
    record_file_failure(target.failure.kind, target.failure.detail);
    return -1;
  }
  fd = open_path(target.path, flags);
  if (fd < 0) record_errno_failure(errno);
  return fd;
}

bool is_regular_file(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    record_errno_failure(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    record_file_failure(FileFailure::not_regular_file);
    return false;
  }
  return true;
}
