/*
 * Checks the layout, creates the directory, writes the parameter file and the empty files, then
 * changes into the directory and adds the batches through the ISAM layer. build_database keeps
 * this order because the open needs the files on disk and a bare file name that resolves from the
 * working directory. Errors travel back as text, an empty string meaning success. Once the set is
 * open, a failure leaves the batch loop instead of the function, so the close and the way back to
 * the old directory still run.
 */
#include "tools/sampledb/build_database.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <set>

#include "file/status_codes.h"
#include "isam/isam.h"
#include "platform/process.h"
#include "tools/database_model/create_database.h"
#include "tools/database_model/layout_description.h"

namespace {

class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::string& dir) {
    // Without a known directory to return to, the change is not even tried, and entered() reports
    // false.
    previous_ = os_working_directory();
    entered_ = !previous_.empty() && os_change_directory(dir.c_str()) == 0;
  }
  ~WorkingDirectory() { static_cast<void>(leave()); }  // a second leave does nothing
  bool entered() const { return entered_; }
  // Back to the directory we came from; false when the system refuses.
  bool leave() {
    if (!entered_) return true;
    // Cleared before the change, so that the destructor does not try again after a refused return.
    entered_ = false;
    return os_change_directory(previous_.c_str()) == 0;
  }

 private:
  std::string previous_;
  bool entered_ = false;
};

std::string status_text(std::int16_t status, FileNumber file) {
  return "status " + std::to_string(status) + " (" + status_meaning(status) + ") for file " +
         std::to_string(file);
}

}  // namespace

AddOutcome add_records(FileNumber data_file, const std::vector<RecordImage>& records) {
  AddOutcome outcome;
  for (const RecordImage& record : records) {
    RecordImage copy = record;  // the layer may store a serial number into it
    if (isam_add_record(data_file, copy.data()) != 0) {
      outcome.status = isam_status;
      outcome.status_file = isam_status_file;
      return outcome;
    }
    ++outcome.added;
  }
  return outcome;
}

std::int16_t release_records(FileNumber data_file, std::uint16_t record_length,
                             const std::vector<std::size_t>& places) {
  if (places.empty()) return 0;
  // The set drops duplicate places and puts them in order, and its largest bounds the walk. For
  // places 3 and 1 the loop reads records 0 to 3, deleting at 1 and 3; it relies on
  // isam_next_record going on from a record just deleted.
  const std::set<std::size_t> wanted(places.begin(), places.end());
  const std::size_t last = *wanted.rbegin();
  RecordImage buffer(record_length, 0);
  std::int16_t status = isam_first_record(data_file, buffer.data());
  for (std::size_t place = 0; status == 0 && place <= last; ++place) {
    if (wanted.count(place) != 0 && isam_delete_record(data_file) != 0) return isam_status;
    // Avoids a read past the last place, which at the file's end would return a failing status
    // after the work is done.
    if (place < last) status = isam_next_record(data_file, buffer.data());
  }
  return status;
}

std::string build_database(const std::string& dir, const DatabaseLayout& layout,
                           const std::vector<RecordBatch>& batches) {
  if (std::string error = validate_layout(layout); !error.empty()) return error;
  std::error_code error_code;
  std::filesystem::create_directories(dir, error_code);
  if (error_code) return "cannot create directory " + dir;
  if (std::string error = write_parameter_file(dir + "/" + default_parameter_file, layout);
      !error.empty())
    return error;
  if (std::string error = create_database_files(layout, dir, true); !error.empty()) return error;

  WorkingDirectory inside(dir);
  if (!inside.entered()) return "cannot enter directory " + dir;
  if (isam_open(default_parameter_file) != 0)
    return "isam_open: " + status_text(isam_status, isam_status_file);
  std::string failure;
  for (const RecordBatch& batch : batches) {
    const DataFileSpec* data = layout.data_file(batch.data_file);
    if (data == nullptr) {
      failure = "no data file " + std::to_string(batch.data_file) + " in the layout";
      break;
    }
    // Checked for the whole batch before its first add, since isam_add_record gets a bare pointer
    // and cannot see how long the image is.
    const auto wrong_length = std::find_if(batch.records.begin(), batch.records.end(),
        [&](const RecordImage& r) { return r.size() != static_cast<std::size_t>(data->record_length); });
    if (wrong_length != batch.records.end()) {
      failure = "a record of data file " + std::to_string(batch.data_file) +
                " is not the file's record length";
      break;
    }
    const AddOutcome outcome = add_records(batch.data_file, batch.records);
    if (outcome.status != 0) {
      failure = "adding record " + std::to_string(outcome.added + 1) + " of data file " +
                std::to_string(batch.data_file) + ": " +
                status_text(outcome.status, outcome.status_file);
      break;
    }
    const std::int16_t released = release_records(
        batch.data_file, static_cast<std::uint16_t>(data->record_length), batch.released);
    if (released != 0) {
      failure = "releasing records of data file " + std::to_string(batch.data_file) + ": " +
                status_text(isam_status, isam_status_file);
      break;
    }
  }
  // A close failure is reported only when nothing failed earlier, so the first cause is the one
  // returned.
  if (isam_close() != 0 && failure.empty())
    failure = "isam_close: " + status_text(isam_status, isam_status_file);
  if (!inside.leave() && failure.empty()) failure = "cannot return from directory " + dir;
  return failure;
}
