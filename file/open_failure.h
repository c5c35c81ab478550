// The last file of a set that could not be opened, kept so that a program can
// tell the user which file it was and why, after the set has been closed
// again and its control blocks are gone. The status codes alone say only that
// an open failed (12) or that a header was refused.
#pragma once

#include <cstdint>
#include <string>

#include "file/types.h"
#include "platform/file_failure.h"

struct OpenFailure {
  bool recorded = false;
  FileNumber file = 0;
  std::string name;          // as the parameter file gives it
  std::int16_t status = 0;   // the status the open failed with
  FileFailureReport reason;  // the system's reason, when the system refused it
};

extern OpenFailure last_open_failure;

// Records a failed open of `name` as file `file` with `status`; for a file
// the system refused (12, and 102 for the parameter file) the platform's
// reason is kept with it.
void note_open_failure(FileNumber file, const char* name, std::int16_t status);
void forget_open_failure();

// The reason in words: the system's reason, or "damaged header (status 43:
// ...)" for a header that was refused.
std::string open_failure_reason(const OpenFailure& failure);

// What a failed open of a set (status and file number as isam_open left them)
// tells the user: "INVENT.DAT (file 1): no such file" when the failure was
// recorded for that file, "ZK$.P (the parameter file): ..." for the parameter
// file itself, and "status 106 (...) for file 3" for anything else.
std::string describe_set_open_failure(std::int16_t status, FileNumber file,
                                      const char* parameter_file);
