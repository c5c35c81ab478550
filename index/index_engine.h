// What the index engine offers the layers above it: searches and traversal of
// an index member in key order, and adding and removing keys. The file number
// names an index member; keys are key_length bytes of that member. The
// searches return the record offset of the key found, 0 when there is none
// (io_status 0) or on failure (io_status tells why).
#pragma once

#include <cstdint>

#include "file/types.h"

[[nodiscard]] RecordOffset index_find_equal(FileNumber member, const std::uint8_t* target);
[[nodiscard]] RecordOffset index_find_at_least(FileNumber member, const std::uint8_t* target,
                                               std::uint8_t* out);
[[nodiscard]] RecordOffset index_find_greater(FileNumber member, const std::uint8_t* target,
                                              std::uint8_t* out);
[[nodiscard]] RecordOffset index_find_less(FileNumber member, const std::uint8_t* target,
                                           std::uint8_t* out);
[[nodiscard]] RecordOffset index_find_at_most(FileNumber member, const std::uint8_t* target,
                                              std::uint8_t* out);
[[nodiscard]] RecordOffset index_first_key(FileNumber member, std::uint8_t* out);
[[nodiscard]] RecordOffset index_last_key(FileNumber member, std::uint8_t* out);
[[nodiscard]] RecordOffset index_next_key(FileNumber member, std::uint8_t* out);
[[nodiscard]] RecordOffset index_previous_key(FileNumber member, std::uint8_t* out);

// 0, or a status (2, 28, 54, a lock, read or write status, lookup status, damage).
// With duplicates the engine writes the record offset into the last 4 bytes
// of its own copy of the key; the caller's key bytes are left as they are.
[[nodiscard]] std::int16_t index_add_key(FileNumber member, std::uint8_t* key, RecordOffset record,
                                         std::int16_t split_mode);
// 0, or a status (3, 4, 54, a lock, read or write status, lookup status, damage).
// After a failed write the member is as before the call; 105 when it could
// not be put back (its count may then disagree with its leaves).
[[nodiscard]] std::int16_t index_delete_key(FileNumber member, std::uint8_t* key,
                                            RecordOffset record);
