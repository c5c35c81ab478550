// The contents the transfer tests write and read back. Each pattern holds
// i * step + i / period at offset i: it changes from byte to byte and,
// through the period, from one stretch of the file to the next, so a byte
// read from the wrong place shows. Each test keeps the pattern it was
// written with.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tests/support/test_support.h"

// Step 7, period 251.
inline Bytes pattern_7_251(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return b;
}

// Step 13, period 509.
inline Bytes pattern_13_509(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 13 + i / 509);
  return b;
}

// Step 29, period 4093, plus one.
inline Bytes pattern_29_4093(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 29 + i / 4093 + 1);
  return b;
}
