#include "platform/posix/named_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <unordered_map>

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

// Names found in another case, with the path they were found under: the file
// layer reopens a file at every growth, and a database copied off DOS in
// lower case would otherwise cost a directory read at each reopen. A path
// from here is only a first guess, tried after the name as written. Names
// are kept with the working directory they were found from.
std::unordered_map<std::string, std::string> found_in_other_case;

std::string cache_key(const char* name) {
  char directory[4096];
  if (getcwd(directory, sizeof directory) == nullptr) return {};
  return std::string(directory) + '\0' + name;
}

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
  const std::string key = cache_key(name);
  if (!create && !key.empty()) {
    const auto known = found_in_other_case.find(key);
    if (known != found_in_other_case.end()) {
      fd = open_path(known->second, flags);
      if (fd >= 0) return fd;
      found_in_other_case.erase(known);
    }
  }
  const std::string translated = target.path;
  target = resolve_dos_name(name, create ? NamePurpose::create : NamePurpose::existing);
  if (!target.found) {
    record_file_failure(target.failure.kind, target.failure.detail);
    return -1;
  }
  fd = open_path(target.path, flags);
  if (fd < 0) {
    record_errno_failure(errno);
    return -1;
  }
  if (target.path != translated && !key.empty() && found_in_other_case.size() < 256)
    found_in_other_case[key] = target.path;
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
