#include "tools/solo/config_record.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "tools/solo/file_io.h"

bool write_register_type_name(const char* name) {
  const int fd = ::open("SYSCONFG.REC", O_RDWR);
  if (fd < 0) return false;

  unsigned char record[config_record_size] = {};
  ::lseek(fd, 0, SEEK_SET);
  read_up_to(fd, record, sizeof record);
  std::memcpy(record + register_type_name_offset, name, std::strlen(name) + 1);
  ::lseek(fd, 0, SEEK_SET);
  write_all(fd, record, sizeof record);
  ::close(fd);
  return true;
}
