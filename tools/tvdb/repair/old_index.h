// What the old indexes of a data file hold, read with plain reads before a
// repair or a rebuild changes anything: every entry of every member, as its
// key and the record offset it points at. They are the only list of the
// records a damaged data file should hold, so they decide which slots past a
// damaged header's used end are records (an entry whose key the slot's bytes
// carry), which records a repair could not keep (the loss list), and what a
// collision's records were numbered before.
//
// The leaves are read straight from the file, never through the engine, so
// that a damaged tree or a data file the set will not open cannot stop the
// program: the walk goes down the leftmost pointers to the first leaf and
// along the leaf chain, reads every node at most once and stops at the first
// node that cannot be one of the member's leaves.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "file/types.h"
#include "tools/database_model/database_layout.h"

// The entries of one member, key by key in leaf order. The key bytes are the
// value only: with duplicates the record offset that ends an entry is in
// `offsets`.
struct OldMemberEntries {
  const KeySpec* key = nullptr;
  std::size_t value_length = 0;
  std::vector<std::uint8_t> values;  // value_length bytes each
  std::vector<RecordOffset> offsets;
  const std::uint8_t* value(std::size_t i) const { return values.data() + i * value_length; }
};

struct OldIndex {
  std::vector<OldMemberEntries> members;  // in the data file's key order, the primary key first
  std::vector<std::string> notes;         // members that could not be read, and why
  // Every entry as (offset, member, entry), ascending by offset: for the
  // entries of one offset.
  std::vector<std::uint64_t> by_offset;
  std::size_t entry_count() const { return by_offset.size(); }

  struct Entry {
    std::size_t member;
    std::size_t entry;
  };
  // The entries that point at `offset`.
  std::vector<Entry> entries_at(RecordOffset offset) const;
};

// Reads every member of every index file of `data`. A file that is missing or
// unreadable adds a note and no entries.
OldIndex read_old_index(const DataFileSpec& data);

// The value of key `key` built from a record's bytes as the key assembly builds
// it (without the offset a key with duplicates ends in), or empty when it is a
// null key or the record is too short for its segments.
std::vector<std::uint8_t> key_value_of(const std::uint8_t* record, std::size_t record_length, const KeySpec& key);

// True when an entry of the old index points at `offset` and holds the key that
// the record's bytes carry: the proof that an add put this record there.
bool old_index_proves(const OldIndex& old, RecordOffset offset, const std::uint8_t* record,
                      std::size_t record_length);
