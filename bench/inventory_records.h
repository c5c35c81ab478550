// Sound Inventory records for timing the programs themselves (tvaudit, tvmend,
// tvdb load, check and rebuild): no faulty key, no invalid amount, so a run
// over them reads everything and writes nothing.
#pragma once

#include <cstdint>
#include <string>

// Writes records 0 to count - 1 (count at most 1,000,000: the item number
// has six digits), in a scattered order of item numbers, as raw 512-byte
// records for `tvdb load`, and the same fields as CSV lines for SQLite's
// .import. false when a file cannot be written.
bool write_inventory_records(std::uint64_t count, const std::string& raw_path, const std::string& csv_path);
