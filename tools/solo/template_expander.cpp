#include "tools/solo/template_expander.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

#include "tools/solo/file_io.h"

namespace {

// Reads the whole template; returns its length, or -1 when it cannot be
// read or its size is refused.
ssize_t load_template(const char* name, unsigned char (&buffer)[template_max_size]) {
  const int fd = ::open(name, O_RDONLY);
  if (fd < 0) return -1;
  struct stat st;
  ssize_t length = -1;
  if (::fstat(fd, &st) == 0 && st.st_size >= template_min_size &&
      st.st_size <= template_max_size)
    length = read_up_to(fd, buffer, static_cast<std::size_t>(st.st_size));
  ::close(fd);
  return length;
}

bool write_expansion(int fd, unsigned char* text, std::size_t length, const char* path_text,
                     char first_digit, char second_digit) {
  const std::size_t path_length =
      (path_text == nullptr || path_text[0] == '$') ? 0 : std::strlen(path_text);
  std::size_t start = 0;
  for (std::size_t i = 0; i < length; ++i) {
    if (text[i] == '#') {
      text[i] = static_cast<unsigned char>(first_digit);
    } else if (text[i] == '%') {
      text[i] = static_cast<unsigned char>(second_digit);
    } else if (text[i] == '@') {
      if (i > start && !write_all(fd, text + start, i - start)) return false;
      if (path_length != 0 && !write_all(fd, path_text, path_length)) return false;
      start = i + 1;
    }
  }
  if (length > start && !write_all(fd, text + start, length - start)) return false;
  return true;
}

}  // namespace

int expand_template(const char* template_name, const char* target_name, const char* path_text,
                    char first_digit, char second_digit) {
  unsigned char buffer[template_max_size];
  const ssize_t length = load_template(template_name, buffer);
  if (length < 0) return 0;

  const int fd = ::open(target_name, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) return 0;

  // The old parameter files are replaced by this one only after it returns
  // 1, so a full disk must not pass for success: every byte has to be
  // written and be on the disk before the target counts as written.
  bool written = write_expansion(fd, buffer, static_cast<std::size_t>(length), path_text,
                                 first_digit, second_digit);
  written = ::fsync(fd) == 0 && written;
  written = ::close(fd) == 0 && written;
  if (!written) {
    ::unlink(target_name);
    return 0;
  }
  return 1;
}
