// TVMEND: walks one master file of the Tavrel database and looks for records
// whose key field is faulty. Such a record is deleted (when the operator chose
// automatic deletion) or given the key the operator types, mended by its
// record type's field rules and, on Enter, rewritten in place. Records whose
// key is sound are never written.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "isam/isam.h"
#include "isam/record_place.h"
#include "tools/common/change_log.h"
#include "tools/common/console_routines.h"
#include "tools/common/field_code.h"
#include "tools/common/maker_notice.h"
#include "tools/common/quoted_bytes.h"
#include "tools/common/record_buffers.h"
#include "tools/common/record_customer.h"
#include "tools/common/record_inventory.h"
#include "tools/common/record_kind.h"
#include "tools/common/record_operator.h"
#include "tools/common/record_vendor.h"
#include "tools/common/retry_wrappers.h"
#include "tools/common/utility_run.h"

namespace {

struct MendRow {
  RecordType type;
  FileNumber data_file;
  std::int32_t first_proposed_number;
  const char* number_format;
  const char* key_label;
  const char* updated;
  const char* report;  // key text, change count; none for Inventory
};

// In the order of the argument letters I, C, V, O.
constexpr MendRow rows[] = {
    {RecordType::Inventory, 1, 990000, "%6.0ld", "Item Number",
     "Updated to Inventory data file.\n", nullptr},
    {RecordType::Customer, 5, 990000, "%6.0ld", "Customer Number",
     "Updated to Customer data file.\n", "Customer #:%s : %d error fields\n"},
    {RecordType::Vendor, 12, 9000, "%4.0ld", "Vendor Number",
     "Updated to Vendor data file.\n", "Vendor #:%s : %d error fields\n"},
    {RecordType::Operator, 8, 90, "%2.0ld", "Operator Number",
     "Updated to Operator data file.\n", "Operator #:%s : %d error fields\n"},
};

// What a deletion needs of the record as it was read, so that it removes the
// keys the record is indexed under: by then the walk has written its NUL
// bytes into the buffer and the key test may have rewritten the key field
// (it blanks a number that blanks follow), and the ISAM layer builds the keys
// to remove from the buffer. Those are the only bytes the walk changes before
// a deletion (the key test does not repair here), so only they are kept: a
// copy of the whole record at every step cost a tenth of the walk.
struct BytesAsRead {
  std::uint8_t key[6];
  std::uint8_t terminators[max_terminator_count];
};
static_assert(sizeof BytesAsRead{}.key >= InventoryRecord::item_number.width &&
              sizeof BytesAsRead{}.key >= CustomerRecord::customer_number.width &&
              sizeof BytesAsRead{}.key >= VendorRecord::vendor_number.width &&
              sizeof BytesAsRead{}.key >= OperatorRecord::operator_number.width);

BytesAsRead as_read;

void keep_bytes_as_read(const RecordKind& kind, const std::uint8_t* buffer) {
  std::memcpy(as_read.key, buffer + kind.key.offset, kind.key.width);
  std::size_t i = 0;
  for (std::uint16_t position : kind.terminators) as_read.terminators[i++] = buffer[position];
}

void restore_bytes_as_read(const RecordKind& kind, std::uint8_t* buffer) {
  std::memcpy(buffer + kind.key.offset, as_read.key, kind.key.width);
  std::size_t i = 0;
  for (std::uint16_t position : kind.terminators) buffer[position] = as_read.terminators[i++];
}

void print_banner() {
  std::printf("\nTVMEND 1.0 -- Tavrel index repair utility.\n");
  std::printf("Will scan and repair Tavrel database records.\n");
  std::printf("You should backup databases and run TVAUDRIT before run this program!\n");
  std::printf("%s\n", maker_notice);
  std::printf("Usage: TVMEND [I/C/V/O]\n");
}

bool ask_automatic_delete() {
  std::printf("\nAutomatic delete primary key records if corrupted (Y/N) ?\n");
  int key = read_key_stroke();
  return key == 'y' || key == 'Y';
}

// The key field as read, for the line on standard error: printable
// characters as they are, every other byte (and the quote) as \xNN.
std::string key_as_read(std::uint16_t width) { return quoted_bytes(as_read.key, width); }

// Deletes the current record, logged for tvdb undo. Nothing on standard
// output, whether the deletion succeeded or not: a record that cannot be
// deleted stays. Standard error gets a line for each record deleted, and
// the counts change before the update lock is released, so that a break
// held back by the deletion finds them in its summary.
void delete_current_record(const MendRow& row, const RecordKind& kind, std::uint8_t* buffer, ChangeLog& log,
                           WalkCounts& counts) {
  restore_bytes_as_read(kind, buffer);
  bool deleted = false;
  RecordOffset offset = 0;
  if (lock_for_update() == 0) {
    offset = isam_current_record_offset(row.data_file);
    const std::optional<UndoId> entry = log_deletion(log, offset, buffer);
    const std::int16_t result = isam_delete_record(row.data_file);
    log_outcome(log, entry, result);
    deleted = result == 0;
  }
  if (deleted) {
    count_one(counts.deleted);
    std::fflush(stdout);
    std::fprintf(stderr, "tvmend: file %d: the record at offset %lu with key %s deleted\n", row.data_file,
                 static_cast<unsigned long>(offset), key_as_read(kind.key.width).c_str());
  } else {
    report_failed_update(row.data_file);
    count_one(counts.failed);
  }
  release_update_lock();
}

// Proposes the next number, asks for the new key and stores a typed one
// right-aligned in the key field. Returns the change count: 1 when the key
// stays, 2 when a new key was stored.
int renumber(const MendRow& row, std::uint8_t* key, std::uint16_t width,
             std::int32_t& next_auto_number, char (&answer)[key_answer_size]) {
  std::snprintf(answer, sizeof answer, row.number_format, static_cast<long>(next_auto_number));
  next_auto_number = static_cast<std::int32_t>(static_cast<std::uint32_t>(next_auto_number) + 1u);
  std::printf("Auto Item Number As:%s\n", answer);
  char* key_text = reinterpret_cast<char*>(key);
  prompt_key_change(key_text, row.key_label, key_text, answer);

  std::size_t n = std::strlen(answer);
  if (n > width) n = width;
  if (n == 0) return 1;
  std::memset(key, ' ', width);
  std::memcpy(key + (width - n), answer, n);
  key[width] = 0;
  return 2;
}

void mend_file(const MendRow& row, bool auto_delete, std::uint16_t& update_error_count,
               WalkCounts& counts) {
  ChangeLog log;
  start_change_log(log, "tvmend", row.data_file);
  std::optional<UndoId> rewrite_entry;
  const RewriteHooks logged = logged_rewrites(log, rewrite_entry);
  const RecordKind& kind = record_kind(row.type);
  std::uint8_t* buffer = record_buffer(row.type);
  const std::uint16_t width = kind.key.width;
  std::int32_t next_auto_number = row.first_proposed_number;
  char answer[key_answer_size] = {};

  // Not examined: on an empty file the all-zero buffer goes through once.
  count_read(counts, first_record_retrying(row.data_file, buffer));
  keep_bytes_as_read(kind, buffer);
  for (;;) {
    int change_count = 0;
    terminate_text_fields(row.type, buffer);
    bool faulty = check_code_field(true, buffer, width, false) != 0;
    if (faulty) count_one(counts.faulty);
    if (faulty && auto_delete)
      delete_current_record(row, kind, buffer, log, counts);
    else if (faulty)
      change_count = renumber(row, buffer, width, next_auto_number, answer);

    if (change_count != 0) {
      // Only a record that is written back needs its fields mended: the
      // rules change nothing but this buffer, which the next read replaces.
      apply_record_rules(row.type, buffer);
      if (row.report) std::printf(row.report, reinterpret_cast<char*>(buffer), change_count);
      confirm_and_rewrite(row.data_file, buffer, row.updated, update_error_count, counts, logged);
    }
    count_read(counts, next_record_retrying(row.data_file, buffer));
    if (isam_status != 0) break;
    keep_bytes_as_read(kind, buffer);
  }
}

}  // namespace

int main(int argc, char** argv) {
  print_banner();
  int letter = file_letter_index(argc, argv);
  if (letter < 0) {
    print_usage_lines("TVMEND");
    return 0;
  }
  wait_for_go_ahead();
  bool auto_delete = ask_automatic_delete();
  const auto& row = rows[letter];
  if (!open_database("tvmend", row.data_file, record_kind(row.type).buffer_size)) return 0;
  std::uint16_t update_error_count = 0;
  WalkCounts counts;
  arm_interrupted_summary("tvmend", row.data_file, counts);
  mend_file(row, auto_delete, update_error_count, counts);
  note_walk_end(counts, row.data_file);
  finish_run(update_error_count);
  disarm_interrupted_summary();
  print_walk_summary("tvmend", row.data_file, counts);
  return 0;
}
