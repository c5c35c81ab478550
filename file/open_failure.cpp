/*
 * Keeps the latest failed open in one global record, which each new note overwrites, and words it
 * for the user when it matches the failure asked about.
 */
#include "file/open_failure.h"

#include "file/status_codes.h"

OpenFailure last_open_failure;

void note_open_failure(FileNumber file, const char* name, std::int16_t status) {
  last_open_failure.recorded = true;
  last_open_failure.file = file;
  last_open_failure.name = name != nullptr ? name : "";
  last_open_failure.status = status;
  // Other statuses get an empty report, so that the reason of an earlier failure does not linger
  // in the record.
  if (status == status::open_refused || status == status::parameter_file_missing)
    last_open_failure.reason = os_last_file_failure();
  else
    last_open_failure.reason = FileFailureReport{};
}

void forget_open_failure() { last_open_failure = OpenFailure{}; }

std::string describe_set_open_failure(std::int16_t status, FileNumber file,
                                      const char* parameter_file) {
  const OpenFailure& failure = last_open_failure;
  // A record left by a different failure must not be reported: unless both status and file match,
  // the message gives just the numbers and the status meaning.
  if (failure.recorded && failure.status == status && failure.file == file) {
    if (status == status::parameter_file_missing)
      return std::string(parameter_file != nullptr ? parameter_file : failure.name) +
             " (the parameter file): " + open_failure_reason(failure);
    return failure.name + " (file " + std::to_string(file) + "): " + open_failure_reason(failure);
  }
  return "status " + std::to_string(status) + " (" + status_meaning(status) + ") for file " +
         std::to_string(file);
}

std::string open_failure_reason(const OpenFailure& failure) {
  // The same two statuses for which note_open_failure stores a system reason; for others the
  // report is empty.
  if (failure.status == status::open_refused || failure.status == status::parameter_file_missing)
    return file_failure_text(failure.reason);
  if (failure.status == status::name_too_long) return "the name is longer than 63 characters";
  return "damaged header (status " + std::to_string(failure.status) + ": " +
         status_meaning(failure.status) + ")";
}
