/*
 * Reads files by position through POSIX descriptors, and has separate helpers that write into an
 * existing file or flush a file or directory to disk. RawFile holds one read-only descriptor and
 * the length found at opening, which bounds every later read. The helpers share no state with it
 * and open and close a descriptor of their own.
 */
#include "tools/tvdb/raw_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

RawFile::~RawFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawFile::open(const std::string& path) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return false;
  struct stat info {};
  if (::fstat(fd_, &info) != 0) {
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  length_ = static_cast<std::uint64_t>(info.st_size);
  return true;
}

bool RawFile::read(std::uint64_t position, void* buffer, std::size_t count) const {
  // Subtracting avoids an overflow that position + count could have: with length 100 and position
  // 90, a count of 10 passes and 11 fails.
  if (fd_ < 0 || position > length_ || count > length_ - position) return false;
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    const ssize_t got = ::pread(fd_, out + done, count - done, static_cast<off_t>(position + done));
    if (got < 0 && errno == EINTR) continue;
    // Zero means the file has become shorter since it was opened; going on would loop for ever.
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

bool RawFile::read_header(int member, FileHeader& header) const {
  std::uint8_t bytes[file_header_size];
  if (member < 0 || !read(static_cast<std::uint64_t>(file_header_size) * member, bytes, sizeof bytes))
    return false;
  decode_file_header(bytes, header);
  return true;
}

bool write_file_at(const std::string& path, std::uint64_t position, const std::uint8_t* bytes,
                   std::size_t count) {
  // Without O_CREAT or O_TRUNC, a missing file is a failure and the bytes outside the range stay.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::size_t done = 0;
  bool ok = true;
  while (done < count) {
    const ssize_t put = ::pwrite(fd, bytes + done, count - done, static_cast<off_t>(position + done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(put);
  }
  // Closing can still report a write error, so its result counts.
  if (::close(fd) != 0) ok = false;
  return ok;
}

bool sync_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  return ::close(fd) == 0 && ok;
}

bool sync_directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  // "a" gives ".", "/a" gives "/" and "d/a" gives "d".
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  return ::close(fd) == 0 && ok;
}
