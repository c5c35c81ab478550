// What a tool that looks into a database beyond the programs' own record
// operations may ask of the library: the headers as the open set holds them,
// key comparison under a member's key type, the status the file layer and
// the index engine left behind, a data file's slot geometry, the data file a
// key indexes, the lock refusal behind a failed update, and the structure
// check of an index member with the shape of its tree. With these
// (and the key searches of index/index_engine.h and build_key of
// isam/key_assembly.h) a tool needs none of the file layer's internals.
#pragma once

#include <cstdint>

#include "file/file_header.h"    // FileHeader, the decoded 64-byte header
#include "file/types.h"
#include "index/check_tree.h"    // TreeFinding, TreeShape, index_check_member
#include "index/index_engine.h"  // key searches and traversal
#include "isam/key_assembly.h"   // build_key

// With the set open: the header of file number `file` (a data file, index
// file or member) as the set holds it. false when the number is not open.
[[nodiscard]] bool inspect_file_header(FileNumber file, FileHeader& header);

// 0 equal, negative a < b, positive a > b, under the key type of key number
// `key`. When the key is not open the keys count as different (-1).
int inspect_compare_keys(FileNumber key, const std::uint8_t* a, const std::uint8_t* b);

// The status that the file layer or the index engine left with its last
// call (a search that returned 0 tells "none" from "failed" by it).
[[nodiscard]] std::int16_t inspect_io_status();

// With the set open: the record slot at offset of data file `data_file`
// (one record length of bytes), through the set's own handle, which reads a
// read_only file from memory in any order. false when it cannot be read (a
// slot behind the header's used area, say). The status is left as it was.
[[nodiscard]] bool inspect_read_record(FileNumber data_file, std::uint32_t offset, void* buffer);

// For a set opened to read beside running registers. The record at offset,
// read whole under its record lock, which the registers hold while they
// change it: 0, 42 while another program holds the record (nothing is
// read), or the status of the read. The lock is released before return.
std::int16_t inspect_read_record_locked(FileNumber data_file, std::uint32_t offset, void* buffer);
// The headers of the file that holds `file` read afresh under that file's
// header lock (the data header lock, or the index file's header node lock),
// under which the registers change counts, roots and ends: then `header` is
// the one of `file`. 0, or the status (42 or 50 when the lock stayed busy).
std::int16_t inspect_header_locked(FileNumber file, FileHeader& header);

// Offset of a data file's first record slot for its record length.
std::uint32_t inspect_first_slot(std::uint16_t record_length);
// 0 when a data-file header's record length can be used (room for the
// released-slot mark, first slot behind the header); otherwise a status.
[[nodiscard]] std::int16_t inspect_data_geometry(const FileHeader& header);

// 0 when an index member's header fits nodes of node_length bytes (key
// length, duplicate rule and limits); otherwise a status.
[[nodiscard]] std::int16_t inspect_index_member_geometry(std::uint16_t node_length,
                                                         const FileHeader& member);

// Bytes of the header at the front of every index node.
std::uint16_t inspect_node_header_size();

// The meaning of a status code, for messages.
const char* inspect_status_meaning(std::int16_t status);

// With the set open: the data file that key number `key` (a host index or a
// member) indexes, as the parameter file gave it; -1 when the number is no
// key of the set.
FileNumber inspect_key_owner(FileNumber key);

// The last refusal of a lock by the system (70 or 71) since the previous
// call, or 0, and forgotten: an update whose undo failed as well (105) can
// still say what made it fail.
std::int16_t inspect_take_lock_refusal();

// true when open data file `data_file` ends before its header's used end, so
// that records the header counts cannot be read: a walk's quiet end of file
// is then a cut, not the end of the records.
bool inspect_data_file_cut_short(FileNumber data_file);
