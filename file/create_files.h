// Empty data files and index files with valid headers, written through the
// header codec beside the format they follow. The keyed-file handler opens
// only files that exist; tvdb create, tvdb rebuild, the sample database and
// the tests create them through here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "file/file_header.h"

struct DataFileGeometry {
  std::uint16_t record_length = 0;
  std::uint16_t extension_size = 0;
  std::uint16_t file_mode = 0;
};

struct IndexMemberGeometry {
  std::int16_t key_length = 0;      // with duplicates, includes the 4-byte record offset
  std::uint8_t key_type = 0;
  std::uint8_t duplicate_flag = 0;  // 1: keys may repeat
};

struct IndexFileGeometry {
  std::uint16_t node_length = 0;
  std::uint16_t extension_size = 0;
  std::uint16_t file_mode = 0;
  std::vector<IndexMemberGeometry> members;  // [0] is the host index
};

// Leaf and branch limits for one member that keep the engine's requirements:
// a leaf that needs no split never reaches its high-key slot, a split node
// keeps at least two entries, and the high key fits inside the node.
void derive_index_limits(std::uint16_t node_length, const IndexMemberGeometry& member,
                         FileHeader& header);

// The header of an empty data file or of one member of an empty index file.
FileHeader empty_data_header(const DataFileGeometry& geometry);
FileHeader empty_index_header(const IndexFileGeometry& geometry, int member);

// The bytes of an empty data file: the header, zero bytes up to the first slot.
std::vector<std::uint8_t> empty_data_file_image(const FileHeader& header);

// The bytes of an empty index file whose members have these headers, host
// first: each header made that of a file with no node (numbered by its
// place, no update mark, no entries, no root, the ends at the last byte
// before the first node, the member count only in the host's), every other
// field kept; zero bytes up to the first node.
std::vector<std::uint8_t> empty_index_file_image(const std::vector<FileHeader>& headers);

// Create (or, with overwrite, replace) the file. Returns an empty string on
// success, otherwise what went wrong. Existing files are refused unless
// overwrite is set.
std::string create_data_file(const std::string& path, const DataFileGeometry& geometry,
                             bool overwrite = false);
std::string create_index_file(const std::string& path, const IndexFileGeometry& geometry,
                              bool overwrite = false);
