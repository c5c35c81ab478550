#include "file/system_services.h"

#include <cstdio>
#include <cstdlib>

#include "platform/os_files.h"

void flush_system_buffers() { os_flush_written_files(); }

void* mem_alloc(std::uint16_t count, std::uint16_t size) {
  if (count == 0 || size == 0) count = size = 1;
  return std::calloc(count, size);
}

void mem_free(void* block) {
  if (block != nullptr) std::free(block);
}

void copy_bytes(void* destination, const void* source, std::uint16_t n) {
  // Byte by byte from the lowest address: callers rely on it when the ranges
  // overlap with the destination below the source.
  auto* to = static_cast<std::uint8_t*>(destination);
  const auto* from = static_cast<const std::uint8_t*>(source);
  for (std::uint16_t i = 0; i < n; ++i) to[i] = from[i];
}

namespace {

FatalErrorEnd fatal_error_end = nullptr;

}  // namespace

void set_fatal_error_end(FatalErrorEnd end) { fatal_error_end = end; }

void fatal_error(std::int16_t number) {
  std::printf("\nISAM fatal error #%d.", number);
  std::fflush(stdout);
  if (fatal_error_end != nullptr) fatal_error_end(number);
  std::exit(0);
}
