/*
 * Each change is logged in two steps: an entry with the record's bytes is begun before it, then
 * marked done or failed after it. The optional entry id links the steps; an empty one makes the
 * second do nothing. start_change_log must run first, since the record length it sets decides how
 * many bytes are copied. The first failure to begin an entry or mark it done stops new entries for
 * good.
 */
#include "tools/common/change_log.h"

#include <cstdio>
#include <vector>

#include "isam/isam_examine.h"
#include "isam/record_place.h"
#include "tools/undo_log/undo_log_write.h"

namespace {

void give_up(ChangeLog& log, const std::string& error) {
  if (log.given_up) return;
  log.given_up = true;
  // Flushed so that report lines already printed come out ahead of the message.
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %s: the changes of this run are made, but tvdb undo cannot take them back\n", log.program,
               error.c_str());
}

std::optional<UndoId> begin(ChangeLog& log, const UndoChange& change) {
  if (log.given_up) return std::nullopt;
  const UndoAppend entry = undo_log_begin(change);
  if (!entry.written) {
    give_up(log, entry.error);
    return std::nullopt;
  }
  return entry.id;
}

std::vector<std::uint8_t> bytes_of(const void* record, std::uint16_t length) {
  const auto* bytes = static_cast<const std::uint8_t*>(record);
  return std::vector<std::uint8_t>(bytes, bytes + length);
}

}  // namespace

void start_change_log(ChangeLog& log, const char* program, FileNumber data_file) {
  log.program = program;
  log.data_file = data_file;
  log.file_name = isam_file_name(data_file);
  FileHeader header;
  // A length of 0, left when the header cannot be inspected, makes both log_deletion and
  // log_rewrite return no entry.
  log.record_length = inspect_file_header(data_file, header) ? header.record_length : 0;
}

std::optional<UndoId> log_deletion(ChangeLog& log, RecordOffset offset, const void* record) {
  // No current record, no change: the deletion fails without touching a byte.
  if (offset == 0 || log.record_length == 0) return std::nullopt;
  return begin(log, undo_release(log.program, log.data_file, log.file_name, offset, bytes_of(record, log.record_length)));
}

std::optional<UndoId> log_rewrite(ChangeLog& log, RecordOffset offset, const void* new_record) {
  // begin tests given_up too; testing it here spares reading the old bytes.
  if (offset == 0 || log.record_length == 0 || log.given_up) return std::nullopt;
  std::vector<std::uint8_t> old_bytes(log.record_length);
  // A slot that cannot be read is no record the rewrite can change.
  if (!inspect_read_record(log.data_file, offset, old_bytes.data())) return std::nullopt;
  return begin(log, undo_rewrite(log.program, log.data_file, log.file_name, offset, std::move(old_bytes),
                                 bytes_of(new_record, log.record_length)));
}

void log_outcome(ChangeLog& log, std::optional<UndoId> entry, std::int16_t status) {
  if (!entry) return;
  const std::string error = status == 0 ? undo_log_done(*entry) : undo_log_failed(*entry, status);
  if (!error.empty() && status == 0) give_up(log, error);
}

// Both hooks hold references, so `log` and `entry` must outlive them. The first hook overwrites
// `entry` even with none, so an outcome cannot mark an earlier rewrite's entry.
RewriteHooks logged_rewrites(ChangeLog& log, std::optional<UndoId>& entry) {
  return RewriteHooks{
      [&log, &entry](const void* record) {
        entry = log_rewrite(log, isam_current_record_offset(log.data_file), record);
      },
      [&log, &entry](std::int16_t status) { log_outcome(log, entry, status); }};
}
