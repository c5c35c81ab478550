// One description per application record type, for the record-walking
// programs that pick the record type at run time: buffer size, key field,
// the text terminators to reset before the key is tested, the amount list,
// and the type's rule set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "tools/common/field_amount.h"
#include "tools/common/record_layout.h"

enum class RecordType : std::uint8_t { Inventory, Customer, Vendor, Operator };

// No record type has more text terminators than this (a program may keep
// their bytes aside in an array of this size).
constexpr std::size_t max_terminator_count = 4;

struct RecordKind {
  RecordType type;
  std::uint16_t buffer_size;
  TextField key;  // always at position 0, digits, right-aligned
  // Positions of the NUL bytes that end the record's key and text fields.
  std::span<const std::uint16_t> terminators;
  std::span<const std::uint16_t> amounts;
  QuickAmountTest quick_amount_test;  // any_invalid_amount on `amounts`, unrolled
};

const RecordKind& record_kind(RecordType type);

// Applies the type's rules in repair mode to a buffer of the type's size.
void apply_record_rules(RecordType type, std::uint8_t* record);

// Writes a NUL byte at each of the type's terminator positions.
void terminate_text_fields(RecordType type, std::uint8_t* record);
