// Plain reads of a file's bytes, outside the keyed-file library: the checker
// walks record slots and the rebuild reads index headers this way. Every read
// is bounded by the file's length.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "isam/isam_examine.h"

class RawFile {
 public:
  RawFile() = default;
  ~RawFile();
  RawFile(const RawFile&) = delete;
  RawFile& operator=(const RawFile&) = delete;

  // false when the file cannot be opened for reading (the platform keeps
  // the reason: os_last_file_failure).
  bool open(const std::string& path);
  // The same through the open that lets running registers go on reading and
  // writing the file (tvdb check --online).
  bool open_beside_others(const std::string& path);
  // Asks the length again, for a file that others may have made longer; the
  // handle stays open (closing one would give back this process's locks on
  // the file where the system ties them to the process).
  bool refresh_length();
  std::uint64_t length() const { return length_; }
  // Exactly count bytes at position, or false (past the end, or a read error).
  bool read(std::uint64_t position, void* buffer, std::size_t count) const;
  // The header at 64 * member.
  bool read_header(int member, FileHeader& header) const;

 private:
  int handle_ = -1;  // of os_files.h
  std::uint64_t length_ = 0;
};

// Exactly count bytes at position of a file open on the handle (of
// os_files.h), or false: a read error, the end of the file, or a position
// past what the handle's 32-bit positions reach.
bool read_exactly_at(int handle, std::uint64_t position, void* buffer, std::size_t count);

// Writes the bytes at position of an existing file (used to put a header's
// fields back). false on failure.
bool write_file_at(const std::string& path, std::uint64_t position,
                   const std::uint8_t* bytes, std::size_t count);
// Puts the file and then its directory on disk. false on failure.
bool sync_file(const std::string& path);
bool sync_directory_of(const std::string& path);
