#include "file/open_failure.h"

#include "file/status_codes.h"

OpenFailure last_open_failure;

void note_open_failure(FileNumber file, const char* name, std::int16_t status) {
  last_open_failure.recorded = true;
  last_open_failure.file = file;
  last_open_failure.name = name != nullptr ? name : "";
  last_open_failure.status = status;
  if (status == status::open_refused || status == status::parameter_file_missing)
    last_open_failure.reason = os_last_file_failure();
  else
    last_open_failure.reason = FileFailureReport{};
}

void forget_open_failure() { last_open_failure = OpenFailure{}; }

std::string open_failure_reason(const OpenFailure& failure) {
  if (failure.status == status::open_refused || failure.status == status::parameter_file_missing)
    return file_failure_text(failure.reason);
  if (failure.status == status::name_too_long) return "the name is longer than 63 characters";
  return "damaged header (status " + std::to_string(failure.status) + ": " +
         status_meaning(failure.status) + ")";
}
