#include "platform/posix/named_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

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
// are kept with the working directory they were found from, and with the
// state of each directory whose entry was taken in another case: once such
// a directory has changed (a second case variant may have appeared there,
// which makes the name ambiguous), the name is resolved again.
struct DirectoryState {
  dev_t device = 0;
  ino_t inode = 0;
  timespec changed{};
};

struct KnownName {
  std::string path;
  std::vector<std::pair<std::string, DirectoryState>> directories;
};

std::unordered_map<std::string, KnownName> found_in_other_case;

std::string cache_key(const char* name) {
  char directory[4096];
  if (getcwd(directory, sizeof directory) == nullptr) return {};
  return std::string(directory) + '\0' + name;
}

bool directory_state(const std::string& directory, DirectoryState& state) {
  struct stat st {};
  if (stat(directory.empty() ? "." : directory.c_str(), &st) != 0) return false;
  state.device = st.st_dev;
  state.inode = st.st_ino;
  state.changed = st.st_mtim;
  return true;
}

bool unchanged(const std::pair<std::string, DirectoryState>& known) {
  DirectoryState now;
  return directory_state(known.first, now) && now.device == known.second.device &&
         now.inode == known.second.inode && now.changed.tv_sec == known.second.changed.tv_sec &&
         now.changed.tv_nsec == known.second.changed.tv_nsec;
}

// The components of a path, without empty ones and ".".
std::vector<std::string> components_of(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    start = end + 1;
  }
  return parts;
}

// The entry for a name that `resolved` found where `translated` was missing:
// the directories in which a component was taken in another case, with
// their state now. false when a state cannot be taken (nothing is kept).
bool remember(const std::string& translated, const std::string& resolved, KnownName& known) {
  known.path = resolved;
  const std::vector<std::string> asked = components_of(translated);
  const std::vector<std::string> found = components_of(resolved);
  std::string directory = !resolved.empty() && resolved[0] == '/' ? "/" : "";
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (i >= asked.size() || asked.size() != found.size() || asked[i] != found[i]) {
      DirectoryState state;
      if (!directory_state(directory, state)) return false;
      known.directories.emplace_back(directory, state);
    }
    directory += (directory.empty() || directory.back() == '/' ? "" : "/") + found[i];
  }
  return true;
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
      const auto& directories = known->second.directories;
      if (std::all_of(directories.begin(), directories.end(), unchanged)) {
        fd = open_path(known->second.path, flags);
        if (fd >= 0) return fd;
      }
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
  KnownName known;
  if (target.path != translated && !key.empty() && found_in_other_case.size() < 256 &&
      remember(translated, target.path, known))
    found_in_other_case[key] = std::move(known);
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
