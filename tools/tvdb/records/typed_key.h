// A primary key as the technician types it on the command line, put into a
// record image where the key's segments take it from. In the four
// application files the key is a number: only digits are taken, right-
// aligned in the field and padded with spaces, as the repair program writes
// a number it is given. In any other file the characters are taken as they
// are, left-aligned and padded with spaces.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/database_model/database_layout.h"

// The data file's primary key: its first index's host key; null without indexes.
const KeySpec* primary_key(const DataFileSpec& data);

// Writes the typed key into `record` (the data file's record length) at the
// primary key's segments. Empty on success, otherwise why it cannot be that key.
std::string place_typed_key(const DataFileSpec& data, const std::string& typed, std::vector<std::uint8_t>& record);
