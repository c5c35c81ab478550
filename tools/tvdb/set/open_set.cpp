/*
 * Opens a set through the keyed-file library and puts its failures into words. open_layout turns
 * the layout into a description, tries again while a lock stands in the way, and on failure joins
 * the library's status with a next step. An exit handler and a shared flag catch the library
 * ending the program in the middle of work, so commands raise the flag before such work and lower
 * it afterwards.
 */
#include "tools/tvdb/set/open_set.h"

#include "tools/common/quoted_bytes.h"

#include <cstdio>
#include <cstdlib>

#include "file/open_failure.h"
#include "isam/isam.h"
#include "isam/isam_examine.h"
#include "isam/parameter_description.h"
#include "tools/database_model/layout_description.h"
#include "tools/tvdb/set/busy_retry.h"
#include "tools/tvdb/set/open_problem.h"

bool library_work_in_progress = false;

namespace {

void fatal_exit_guard() {
  if (library_work_in_progress) {
    // std::_Exit need not flush the streams, so output still buffered could be lost without this.
    std::fflush(stdout);
    std::fprintf(stderr, "\ntvdb: stopped by a fatal error of the keyed-file library\n");
    std::_Exit(1);
  }
}

std::uint16_t read_only_mode(std::int16_t mode) {
  // Drops every bit but the permanent one, so a shared file becomes plain read-only.
  return static_cast<std::uint16_t>((static_cast<std::uint16_t>(mode) & mode_permanent) | mode_read_only);
}

}  // namespace

void install_fatal_exit_guard() { std::atexit(fatal_exit_guard); }

DatabaseLayout read_only_layout(const DatabaseLayout& layout) {
  DatabaseLayout copy = layout;
  for (DataFileSpec& data : copy.data_files) {
    data.file_mode = static_cast<std::int16_t>(read_only_mode(data.file_mode));
    for (IndexFileSpec& index : data.indexes)
      index.file_mode = static_cast<std::int16_t>(read_only_mode(index.file_mode));
  }
  return copy;
}

std::int16_t open_layout(const DatabaseLayout& layout, std::string& error) {
  const ParameterDescription description = describe_layout(layout);
  // Where locks bind transfers another register's lock can cover a header
  // the open reads (file 0's record and header locks lie in its own header):
  // busy, as a lock is, and tried again for a while like any busy step.
  BusyWait wait(busy_patience);
  // A lock that outlasts the wait leaves its status in result, which is then reported like any
  // other failure.
  std::int16_t result = isam_open_description(description);
  while (lock_held_elsewhere(result) && wait.again()) result = isam_open_description(description);
  if (result != 0) {
    error = "cannot open the database: " + describe_set_open_failure(isam_status, isam_status_file, nullptr);
    if (const std::string step = next_step_for_open_failure(layout, last_open_failure); !step.empty())
      error += "; " + step;
  }
  return result;
}

std::string describe_status(std::int16_t status, FileNumber file) {
  return "status " + std::to_string(status) + " (" + inspect_status_meaning(status) + ") for file " +
         std::to_string(file);
}

std::string key_text(const std::uint8_t* key, std::size_t length) { return quoted_bytes(key, length); }
