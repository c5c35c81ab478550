// Key comparison under an index member's key type.
#pragma once

#include <cstdint>

#include "file/control_block.h"

// 0 equal, negative a < b, positive a > b. Key type 0: bytes from the first,
// result +-(position of the first difference); key type 1: bytes from the
// last, result the byte difference. Other key types: fatal error 210.
std::int16_t compare_keys(const std::uint8_t* a, const std::uint8_t* b,
                          const FileControlBlock* member);
