// Shared pieces of the tvdb tests: running the program in a database
// directory, reading headers, and a three-index layout for bulk loads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "file/file_header.h"
#include "tests/support/test_support.h"
#include "tools/database_model/database_layout.h"
#include "tools/sampledb/record_fill.h"

ProgramResult run_tvdb(const std::string& dir, const std::vector<std::string>& args,
                       const std::string& input = "");

// Header of member `member` (0: the file's first header).
FileHeader read_header(const std::string& path, int member = 0);

// Lines of a text, without their line ends.
std::vector<std::string> lines_of(const std::string& text);
// Lines of the text that contain `part`.
int count_lines_with(const std::string& text, const std::string& part);

// Data file 1 with 100-byte records and three indexes: a unique 8-digit
// number at 0 (index 2), a 20-character name at 10 with duplicates (member
// 3), and a unique 6-character code at 40 (index 4).
constexpr FileNumber bulk_data = 1;
constexpr FileNumber bulk_number_index = 2;
constexpr FileNumber bulk_name_member = 3;
constexpr FileNumber bulk_code_index = 4;
constexpr std::uint16_t bulk_record_length = 100;
DatabaseLayout bulk_layout(std::int16_t file_mode = 0);
// Record i of the bulk data: number and code unique, names repeating every 97 records.
RecordImage bulk_record(std::uint32_t i);
// Records first to first + count - 1, back to back.
std::string bulk_records(std::uint32_t first, std::uint32_t count);

// Writes ZK$.P for the layout into dir and runs tvdb create there.
void create_database(const std::string& dir, const DatabaseLayout& layout);

// Every entry of an index member in key order, as "key bytes|offset" strings,
// read through the index engine with the set of dir open.
std::vector<std::string> index_entries(const std::string& dir, FileNumber member);

// Writes `count` bulk records from `first` to dir/name and loads them into
// the bulk data file with tvdb load.
ProgramResult load_bulk(const std::string& dir, std::uint32_t first, std::uint32_t count);

// Deletes the bulk records with these numbers through the library, with the
// set of dir open; their slots are released in that order (so the free chain
// runs from the last one back to the first).
void delete_bulk_records(const std::string& dir, const std::vector<std::uint32_t>& numbers);

// The byte offset of record slot n (from 0) of the bulk data file.
inline std::uint32_t bulk_slot(std::uint32_t n) { return 200 + n * bulk_record_length; }

// Every file of the directory with its bytes, for "nothing changed" checks.
std::vector<std::pair<std::string, Bytes>> directory_snapshot(const std::string& dir);
// The same without tvdb-undo.log, which the record commands add (and a run
// cut off and finished by the next logs its changes at other times, and
// leaves the entry it was cut off in unmarked).
std::vector<std::pair<std::string, Bytes>> database_files(const std::string& dir);
// Copies every file of the directory `from` into `to`.
void copy_directory(const std::string& from, const TempDir& to);

// Bytes as a cut-off extension or a copy tool may leave them, drawn from
// `seed`: no 0xFF among them, so that every slot they make up looks active.
Bytes garbage(std::size_t count, std::uint32_t seed);

// The positive number in the environment variable, else `fallback`.
int environment_number(const char* name, int fallback);

// Overwrites bytes of a file in place, to plant damage (a failed assertion
// when they would reach past its end).
void patch(const std::string& path, std::size_t at, const Bytes& bytes);

// Four bytes of a little-endian value, to patch into a header or a node.
Bytes u32(std::uint32_t value);
// The first leaf of member 0 of an index file (nodes of 512 bytes from 512).
std::size_t first_leaf(const std::string& path);
