/*
 * Loads the regular files of a directory into memory, sorts them into data and index files by
 * their headers, and writes them back after damage. The lists hold pointers into the image's own
 * vector, so adding or removing files makes them stale. The generator at the end advances its
 * state by a fixed step and mixes it, so equal seeds repeat the same choices.
 */
#include "tests/damage/database_image.h"

#include <algorithm>
#include <filesystem>

#include "file/file_header.h"
#include "file/types.h"

namespace {

// The size is checked before the header is read. A file cut shorter than a header, or with a
// different format word, therefore belongs to neither list.
bool has_type(const FileImage& file, std::int16_t type) {
  if (file.name == "ZK$.P" || file.bytes.size() < file_header_size) return false;
  if (get_u16(file.bytes.data()) != expected_format) return false;
  return get_i16(file.bytes.data() + 10) == type;
}

}  // namespace

FileImage* DatabaseImage::find(const std::string& name) {
  for (FileImage& f : files)
    if (f.name == name) return &f;
  return nullptr;
}

std::vector<FileImage*> DatabaseImage::data_files() {
  std::vector<FileImage*> result;
  for (FileImage& f : files)
    if (has_type(f, file_type_data)) result.push_back(&f);
  return result;
}

std::vector<FileImage*> DatabaseImage::index_files() {
  std::vector<FileImage*> result;
  for (FileImage& f : files)
    if (has_type(f, file_type_index)) result.push_back(&f);
  return result;
}

DatabaseImage read_database_image(const std::string& dir) {
  DatabaseImage image;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.is_regular_file())
      image.files.push_back({entry.path().filename().string(), read_file_bytes(entry.path().string())});
  // Directory order is the file system's: sort, so that a seed means the same
  // damage everywhere.
  std::sort(image.files.begin(), image.files.end(),
            [](const FileImage& a, const FileImage& b) { return a.name < b.name; });
  return image;
}

void write_database_image(const DatabaseImage& image, const std::string& dir) {
  for (const FileImage& f : image.files) write_file_bytes(dir + "/" + f.name, f.bytes);
}

std::uint64_t Rng::next() {
  // splitmix64
  std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}
