// Key comparison under an index member's key type.
#pragma once

#include <cstdint>

#include "file/control_block.h"

// 0 equal, negative a < b, positive a > b. Key type 0: bytes from the first,
// result +-(position of the first difference); key type 1: bytes from the
// last, result the byte difference. Other key types: fatal error 210.
std::int16_t compare_keys(const std::uint8_t* a, const std::uint8_t* b,
                          const FileControlBlock* member);

// Whether compare_keys can compare keys of this key type (bit 0x10 has no
// effect; what remains must be 0 or 1). The open of a set refuses the others,
// so that no comparison ever meets one.
bool key_type_comparable(std::uint8_t key_type);
