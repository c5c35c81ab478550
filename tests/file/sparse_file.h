// Files whose headers say they are nearly as large as the format allows,
// made sparse so that they cost no disk space, and their headers read and
// patched without reading the whole file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "file/file_header.h"
#include "tests/support/test_support.h"

inline FileHeader header_at_start(const std::string& path, int member = 0) {
  Bytes bytes(file_header_size);
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(file_header_size) * member);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  FileHeader header;
  if (in) decode_file_header(bytes.data(), header);
  return header;
}

template <typename Change>
void patch_header_at_start(const std::string& path, int member, Change change) {
  FileHeader header = header_at_start(path, member);
  change(header);
  Bytes bytes(file_header_size);
  encode_file_header(header, bytes.data());
  std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(static_cast<std::streamoff>(file_header_size) * member);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::uintmax_t file_length(const std::string& path) { return std::filesystem::file_size(path); }

// Lengthens the file without writing: the new bytes read as zeros.
inline void set_file_length(const std::string& path, std::uintmax_t length) {
  std::filesystem::resize_file(path, length);
}

// Bytes of the file from offset on, read without reading what lies before.
inline Bytes bytes_at(const std::string& path, std::uint64_t offset, std::size_t count) {
  Bytes bytes(count);
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}
