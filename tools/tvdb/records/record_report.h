// One record shown to the technician (tvdb show, and what set-key and delete
// print): every field by name, or the record as hex, and with the set open
// whether each of the record's keys is in its index at the record's offset.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/database_model/database_layout.h"

// "NAME offset N:" and one "  field: value" line per field (texts in quotes).
void print_record_fields(const DataFileSpec& data, RecordOffset offset, const std::vector<std::uint8_t>& record);

// One line per key, with the set open: "  key K "value": in the index" or
// what is wrong. Returns how many keys are not in their index as they should be.
int print_key_states(const DataFileSpec& data, RecordOffset offset, const std::vector<std::uint8_t>& record);

// The record's primary key value as text (in quotes), with the set open.
std::string primary_key_text(const DataFileSpec& data, RecordOffset offset, const std::vector<std::uint8_t>& record);
