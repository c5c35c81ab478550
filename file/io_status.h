// The status of the file layer and the index engine.
#pragma once

#include <cstdint>

extern std::int16_t io_status;

// Stores the status in io_status and returns it.
inline std::int16_t set_io_status(std::int16_t status) {
  io_status = status;
  return status;
}
