/*
 * Keeps the reason for the latest recorded file failure in one shared variable and puts such
 * reports into words. Each recording overwrites the one before, and the reference handed out shows
 * the new contents, so a caller that needs an older reason must copy it first.
 */
#include "platform/file_failure.h"

#include <utility>

namespace {

FileFailureReport last_failure;

}  // namespace

const FileFailureReport& os_last_file_failure() { return last_failure; }

void record_file_failure(FileFailure kind, std::string detail) {
  last_failure.kind = kind;
  last_failure.detail = std::move(detail);
}

std::string file_failure_text(const FileFailureReport& report) {
  switch (report.kind) {
    case FileFailure::none: return "no reason recorded";
    case FileFailure::no_such_file: return "no such file";
    case FileFailure::ambiguous_name:
      return "the name is ambiguous: it matches " + report.detail + ", which differ only in case";
    case FileFailure::drive_not_mapped:
      // Here detail is the variable's name and must not be empty: its last character is the drive
      // letter, so TAVREL_DRIVE_F gives "drive F:".
      return "drive " + report.detail.substr(report.detail.size() - 1) + ": is not mapped (set " +
             report.detail + " to its directory)";
    case FileFailure::permission_denied: return "permission denied";
    case FileFailure::read_only_file_system: return "read-only file system";
    case FileFailure::in_use: return "in use by another program (its sharing mode does not allow this one)";
    case FileFailure::not_regular_file: return "not a regular file";
    case FileFailure::system_error:
      return report.detail.empty() ? std::string("refused by the system") : report.detail;
  }
  return "refused by the system";
}
