#include "tests/fuzz/fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "file/control_block.h"
#include "file/system_services.h"
#include "isam/isam.h"
#include "tests/damage/sample_images.h"

namespace {

std::string target_name;
std::string scratch;
std::uint64_t runs = 0;  // of library code: an input may make several
std::map<int, std::uint64_t> fatal_counts;

[[noreturn]] void throw_fatal_end(std::int16_t number) { throw FatalEnd{number}; }

void report_counts() {
  std::uint64_t fatal = 0;
  std::string numbers;
  for (const auto& [number, count] : fatal_counts) {
    fatal += count;
    numbers += (numbers.empty() ? "" : ", ") + std::string("#") + std::to_string(number) + ": " +
               std::to_string(count);
  }
  std::fprintf(stderr, "%s: %llu runs of library code, %llu ended by a fatal error of the library%s%s%s\n",
               target_name.c_str(), static_cast<unsigned long long>(runs), static_cast<unsigned long long>(fatal),
               numbers.empty() ? "" : " (", numbers.c_str(), numbers.empty() ? "" : ")");
  std::error_code ignored;
  std::filesystem::remove_all(scratch, ignored);
}

// After a fatal error the node pool may still hold slots marked changed,
// which closing would take for a fault of its own; the input is over, and
// nothing of it needs to reach the files.
void close_after_fatal_end() {
  for (int attempt = 0; attempt < 3; ++attempt) {
    try {
      if (node_pool != nullptr)
        for (int i = 0; i < node_buffer_count; ++i) node_pool[i].buffer_state = buffer_clean;
      static_cast<void>(isam_close());  // the input is over; nothing of it needs to reach the files
      return;
    } catch (const FatalEnd&) {
    }
  }
}

}  // namespace

void start_fuzz_target(const char* name) {
  target_name = name;
  char pattern[] = "/tmp/tv-fuzz-XXXXXX";
  const char* made = mkdtemp(pattern);
  if (made == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  scratch = made;
  if (chdir(scratch.c_str()) != 0) std::abort();
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
  set_fatal_error_end(throw_fatal_end);
  std::atexit(report_counts);
  // Made now, with the fatal end already in place, so that inputs do not
  // pay for them.
  baseline(0);
  baseline(1);
}

void run_library_input(const std::function<void()>& work) {
  ++runs;
  try {
    work();
  } catch (const FatalEnd& end) {
    ++fatal_counts[end.number];
    close_after_fatal_end();
  }
}

const std::string& scratch_directory() { return scratch; }

const DatabaseImage& baseline(int which) { return which == 0 ? sample_image() : grown_image(); }

std::string write_input_database(const std::uint8_t* data, std::size_t size) {
  const std::uint8_t choice = size > 0 ? data[0] : 0;
  DatabaseImage image = baseline((choice & 0x80) != 0 ? 1 : 0);
  std::vector<FileImage*> files = image.data_files();
  for (FileImage* index : image.index_files()) files.push_back(index);
  FileImage& file = *files[(choice & 0x3F) % files.size()];
  std::uint32_t offset = 0;
  for (std::size_t i = 1; i < 5 && i < size; ++i) offset |= static_cast<std::uint32_t>(data[i]) << (8 * (i - 1));
  offset = static_cast<std::uint32_t>(offset % (file.bytes.size() + 1));
  const std::size_t given = size > 5 ? size - 5 : 0;
  const std::size_t end = offset + given;
  if (end > file.bytes.size() || (choice & 0x40) != 0) file.bytes.resize(end);
  for (std::size_t i = 0; i < given; ++i) file.bytes[offset + i] = data[5 + i];
  write_database_image(image, scratch);
  return file.name;
}
