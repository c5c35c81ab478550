// A database held in memory as the bytes of its files, to be damaged and
// written out into a scratch directory for each case.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

struct FileImage {
  std::string name;
  Bytes bytes;
};

struct DatabaseImage {
  std::vector<FileImage> files;

  FileImage* find(const std::string& name);
  // Data files and index files by their header's file type; ZK$.P apart.
  std::vector<FileImage*> data_files();
  std::vector<FileImage*> index_files();
  FileImage* parameter_file() { return find("ZK$.P"); }
};

// Every regular file of the directory.
DatabaseImage read_database_image(const std::string& dir);
void write_database_image(const DatabaseImage& image, const std::string& dir);

// A small seeded generator whose sequence is the same on every platform.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next();
  // 0 .. n - 1 (0 when n is 0).
  std::uint32_t below(std::uint64_t n) { return n == 0 ? 0 : static_cast<std::uint32_t>(next() % n); }
  bool chance(int percent) { return below(100) < static_cast<std::uint32_t>(percent); }
  template <typename T>
  const T& pick(const std::vector<T>& items) { return items[below(items.size())]; }

 private:
  std::uint64_t state_;
};

// Applies one random kind of damage to the image; returns what was done, in
// words that let a reader redo it by hand.
std::string apply_random_damage(DatabaseImage& image, Rng& rng);
