/*
 * Orders two keys by the header of the index member they belong to: the key type picks the
 * direction of the scan, the key length bounds it, and the first differing byte settles the
 * result.
 */
#include "file/compare_keys.h"

#include "file/status_codes.h"
#include "file/system_services.h"

namespace {
constexpr std::uint8_t ignored_type_bit = 0x10;
}

bool key_type_comparable(std::uint8_t key_type) {
  const int type = key_type & ~ignored_type_bit;
  return type == 0 || type == 1;
}

std::int16_t compare_keys(const std::uint8_t* a, const std::uint8_t* b,
                          const FileControlBlock* member) {
  const int n = member->header_image.key_length;
  const int type = member->header_image.key_type & ~ignored_type_bit;
  if (type == 0) {
    // The magnitude tells where the keys part: the 1-based first differing byte.
    for (int i = 0; i < n; ++i) {
      if (a[i] != b[i]) return static_cast<std::int16_t>(a[i] > b[i] ? i + 1 : -(i + 1));
    }
    return 0;
  }
  if (type == 1) {
    // The last byte weighs most: 00 01 against FF 00 gives 1 - 0 = 1 without byte 0 being read.
    for (int i = n - 1; i >= 0; --i) {
      if (a[i] != b[i]) return static_cast<std::int16_t>(a[i] - b[i]);
    }
    return 0;
  }
  fatal_error(fatal::bad_compare_type);
}
