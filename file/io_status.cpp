#include "file/io_status.h"

std::int16_t io_status = 0;

std::int16_t set_io_status(std::int16_t status) {
  io_status = status;
  return status;
}
