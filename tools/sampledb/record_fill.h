// Filling the fields of a record image, for building test and sample
// databases: text and digit fields blank-padded with their NUL after them,
// raw bytes exactly as given (for planted damage), amounts, amount bit
// patterns, dates and flags.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "tools/common/record_layout.h"

using RecordImage = std::vector<std::uint8_t>;

// A record image of `length` zero bytes.
RecordImage blank_record(std::size_t length);

// Left-aligned, blanks to the width, then the NUL; text longer than the width is cut.
void put_text(RecordImage& record, TextField field, std::string_view text);
// Right-aligned decimal digits with blanks in front (the key form "   123").
void put_number(RecordImage& record, TextField field, long value);
// Exactly these bytes at position, nothing else touched.
void put_raw(RecordImage& record, std::uint16_t position, std::string_view bytes);
void put_amount(RecordImage& record, std::uint16_t position, double value);
void put_amount_bits(RecordImage& record, std::uint16_t position, std::uint64_t bits);
// Eight characters "mm/dd/yy" and the NUL.
void put_date(RecordImage& record, std::uint16_t position, std::string_view date);
void put_byte(RecordImage& record, std::uint16_t position, std::uint8_t value);
