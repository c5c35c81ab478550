// The index engine's entry for tools that make a member's tree whole from
// keys already sorted (tvdb rebuild, and tvdb load into empty indexes): leaves
// first, then each level above from the bounds of the one below, every node
// written once and in the order of its position. The nodes are filled as
// ascending insertions with the append split mode leave them (every node of a
// level but the last keeps the entries a split keeps, the last holds the
// rest), so later insertions and deletions meet the tree they would have met
// after adding the same keys one by one. The engine's own tables take no part:
// the caller writes the nodes and the headers into a file nobody else has open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "file/file_header.h"

// Key i of count, in ascending order under the member's key type, and its
// record's offset. For a member with duplicates the last 4 key bytes are
// set to the offset here.
using BottomUpKey = std::function<const std::uint8_t*(std::size_t i, std::uint32_t& record)>;
// Writes node_length bytes at position. Positions come in ascending order,
// each right behind the one before. false on failure.
using BottomUpWrite = std::function<bool(std::uint32_t position, const std::uint8_t* node)>;

// Builds the tree of `member` (its header, root 0 and no keys yet) in the
// index file whose header is `host`, taking node space at the end of the
// used area as the engine does. On success the headers hold what the engine
// would have after the same insertions: the host's last_used_byte and
// physical_end (grown by its extension size; the caller fills the bytes
// behind last_used_byte up to physical_end with 0xFF, as the engine's growth
// does), the member's root_node and entry_count. Empty on success, otherwise
// why the tree cannot be made.
[[nodiscard]] std::string build_member_bottom_up(FileHeader& host, FileHeader& member, std::size_t count,
                                                 const BottomUpKey& key_at, const BottomUpWrite& write);
