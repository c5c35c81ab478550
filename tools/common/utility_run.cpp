/*
 * Carries a record-walking program from its argument letter to its closing messages. open_database
 * opens the set and refuses it when a record could overrun the caller's buffer,
 * confirm_and_rewrite writes one record inside the update lock, and finish_run closes the set.
 * open_database also stores the program name that report_failed_update prints, so it has to run
 * before any update is reported.
 */
#include "tools/common/utility_run.h"

#include <cstdio>
#include <cstring>

#include "file/open_failure.h"
#include "file/status_codes.h"
#include "isam/isam.h"
#include "isam/isam_examine.h"
#include "platform/console/console.h"
#include "tools/common/console_routines.h"
#include "tools/common/retry_wrappers.h"

int file_letter_index(int argc, char** argv) {
  // An empty argument has to be turned away here: strchr also matches the closing NUL and would
  // give 4, one past Operator. Only the first character counts, so "Vendor" gives 2, while "v"
  // gives -1.
  if (argc < 2 || argv[1] == nullptr || argv[1][0] == '\0') return -1;
  const char* letters = "ICVO";
  const char* found = std::strchr(letters, argv[1][0]);
  return found ? static_cast<int>(found - letters) : -1;
}

void print_usage_lines(const char* program) {
  std::printf("\nCommand: %s [I/C/V/O]\n", program);
  std::printf("Parameter : I(nventory)|C(ustomer)|V(endor)|O(perator)\n");
}

void wait_for_go_ahead() {
  std::printf(
      "\nNOTE:! This operation may corrupt your data file.\n"
      "[Ctrl-Break] to stop any other keys to continue.\n");
  read_key_stroke();
}

namespace {

// The data file whose records a walk of `file` reads: the file itself, or the
// owner when the parameter file gave the number to a key. -1 when unknown.
FileNumber file_read_by_walk(FileNumber file) {
  FileHeader header;
  if (!inspect_file_header(file, header)) return -1;
  if (header.file_type == file_type_data) return file;
  if (header.file_type == file_type_index) return inspect_key_owner(file);
  return -1;
}

// The data file whose record length exceeds the buffer, -1 when none does.
FileNumber record_too_long_for(FileNumber file, std::uint16_t buffer_size) {
  const FileNumber data_file = file_read_by_walk(file);
  if (data_file < 0) return -1;  // the walk's first read reports it
  FileHeader header;
  // A length equal to the buffer still fits: 616 passes for a 616-byte buffer and 617 is refused.
  // A header that cannot be read gives -1 too, so it does not count as too long.
  if (!inspect_file_header(data_file, header) || header.record_length <= buffer_size) return -1;
  return data_file;
}

}  // namespace

namespace {

// Holds the caller's pointer, not a copy, so that string must stay alive as long as failures may
// be reported. Until open_database runs it is an empty string, which can still be printed.
const char* program_name = "";

}  // namespace

bool open_database(const char* program, FileNumber data_file, std::uint16_t buffer_size) {
  constexpr const char* parameter_file = "ZK$.P";
  program_name = program;
  if (open_retrying(parameter_file) == 0) {
    const FileNumber too_long = record_too_long_for(data_file, buffer_size);
    if (too_long < 0) return true;
    static_cast<void>(isam_close());  // nothing was changed; the refusal is what counts
    // Comes after the close, so that the messages below report this status and file number
    // whatever isam_close left behind.
    set_isam_status(status::bad_geometry, too_long);
  }
  std::printf("ISAM OPEN ERROR... (%d, %d)\n", isam_status, isam_status_file);
  // Standard output is buffered apart from standard error; the flush keeps the two messages in
  // order when both go to the same place.
  std::fflush(stdout);
  // Most often the program was started outside the database directory.
  const bool not_here = isam_status == status::parameter_file_missing && last_open_failure.recorded &&
                        last_open_failure.reason.kind == FileFailure::no_such_file;
  std::fprintf(stderr, "%s: cannot open the database: %s%s%s%s\n", program,
               describe_set_open_failure(isam_status, isam_status_file, parameter_file).c_str(),
               not_here ? "; run " : "", not_here ? program : "",
               not_here ? " in the database directory, the one that holds ZK$.P" : "");
  return false;
}

void confirm_and_rewrite(FileNumber data_file, void* buffer, const char* updated_message,
                         std::uint16_t& update_error_count, WalkCounts& counts, const RewriteHooks& hooks) {
  std::printf("Press <ENTER> key to fix this record, any other key to skip\n");
  // The key is read before the lock is taken, so no update lock is held while the operator
  // decides, and a skip returns without ever touching it.
  if (read_key_stroke() != console_enter) {
    count_one(counts.skipped);
    return;
  }
  bool failed = lock_for_update() != 0;
  if (!failed) {
    if (hooks.before) hooks.before(buffer);
    // The rewrite's status goes to `after` whether it succeeded or not, still under the lock, so a
    // hook pair can finish what `before` began.
    const std::int16_t result = isam_rewrite_record(data_file, buffer);
    if (hooks.after) hooks.after(result);
    failed = result != 0;
  }
  if (failed) {
    std::printf("Error update to this record.");
    // The report reads isam_status and the noted lock refusal, so it must run before
    // release_update_lock makes another ISAM call.
    report_failed_update(data_file);
    ++update_error_count;
    count_one(counts.failed);
  } else {
    std::fputs(updated_message, stdout);
    count_one(counts.written);
  }
  // Reached after success and failure alike; leaving without it would keep both the lock and the
  // hold on the break key.
  release_update_lock();
}

void report_failed_update(FileNumber data_file) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s: an update of file %d failed: status %d (%s)", program_name, data_file,
               isam_status, status_meaning(isam_status));
  if (isam_status != 0 && isam_status_file != data_file)
    std::fprintf(stderr, " in file %d", isam_status_file);
  // The undo of an update may fail on what failed the update itself.
  const std::int16_t refusal = inspect_take_lock_refusal();
  // lock_for_update took any earlier refusal before the update began, so this one was met since
  // then. It is named only when it adds something to the status already printed.
  if (refusal != 0 && refusal != isam_status)
    std::fprintf(stderr, ", after status %d (%s)", refusal, status_meaning(refusal));
  std::fputc('\n', stderr);
}

void finish_run(std::uint16_t update_error_count) {
  if (isam_close() != 0) std::printf("ISAM CLOSE ERROR\n");
  if (update_error_count != 0)
    std::printf("%d of record Rewrite error. (possible Key value)m", update_error_count);
  std::fflush(stdout);
}
