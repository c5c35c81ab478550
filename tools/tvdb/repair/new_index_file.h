// An index file written whole as NAME.new beside the one it replaces: the
// old file's geometry emptied of its trees (fresh_index_file.h), each member's
// tree built bottom-up from its sorted keys (index/index_bottom_up.h), the old
// headers' modes given back and the file put on disk. tvdb rebuild and the
// bulk path of tvdb load write their index files this way, so that the two
// leave the same bytes for the same records; each then moves the file into
// place in its own way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "file/types.h"
#include "tools/database_model/database_layout.h"
#include "tools/tvdb/repair/fresh_index_file.h"

// The keys of one member, key_length bytes each, with their records'
// offsets, and the order in which they go into the tree. Kept this compact
// (no fixed 68-byte key per entry, no second copy for the collision pass) so
// that a million records of a 29-byte key take some 37 MB.
struct SortedKeys {
  std::size_t key_length = 0;
  std::vector<std::uint8_t> keys;
  std::vector<RecordOffset> offsets;
  std::vector<std::uint32_t> order;
  const std::uint8_t* key(std::uint32_t i) const { return keys.data() + i * key_length; }
};

// Puts `order` in ascending key order under key number `key`'s type, equal
// keys in the order they were gathered. The set that holds the key must be open.
void sort_keys(FileNumber key, SortedKeys& sorted);

struct NewIndexFile {
  const IndexFileSpec* index_file = nullptr;
  FreshIndexFile fresh;
  std::string new_name;
  FileHeader host;  // the host header as the trees built so far leave it
};

// Reads the headers of the index file and makes its empty image
// (make_fresh_index_file); the name of the new file is NAME.new. Empty, or
// why the file cannot be made anew.
std::string prepare_new_index_file(const IndexFileSpec& index, NewIndexFile& file);

// Writes the empty image as NAME.new. Empty, or why not.
std::string write_empty_image(const NewIndexFile& file);

// Builds member `member`'s tree (0: the host's own) in NAME.new from the
// keys in their order and writes its header and the host's. `each_key` is
// called with the number of keys put so far, before each key. Empty, or why not.
std::string build_member_tree(NewIndexFile& file, int member, const SortedKeys& keys,
                              const std::function<void(std::size_t)>& each_key);

// Gives every header of NAME.new the mode the old file's has (opening the set
// for the keys may have put another in it) and puts the file on disk. false
// when that fails.
bool complete_new_index_file(const NewIndexFile& file);
