// TVAUDIT: walks one master file of the Tavrel database and tests every
// amount of every record. A record with invalid amounts is reported; on Enter
// its invalid amounts are stored as zero. Nothing but amounts is changed and
// nothing is ever deleted; each rewrite is logged in tvdb-undo.log first, so
// that tvdb undo can take it back.
#include <cstdint>
#include <cstdio>
#include <optional>

#include "isam/isam.h"
#include "tools/common/change_log.h"
#include "tools/common/field_amount.h"
#include "tools/common/maker_notice.h"
#include "tools/common/record_buffers.h"
#include "tools/common/record_customer.h"
#include "tools/common/record_inventory.h"
#include "tools/common/record_kind.h"
#include "tools/common/record_operator.h"
#include "tools/common/record_vendor.h"
#include "tools/common/retry_wrappers.h"
#include "tools/common/utility_run.h"

namespace {

struct AuditRow {
  RecordType type;
  FileNumber data_file;
  const char* report;  // record_label, invalid count[, place of the last invalid amount]
  bool report_shows_place;
  const char* updated;
};

// In the order of the argument letters I, C, V, O.
constexpr AuditRow rows[] = {
    {RecordType::Inventory, 1, "Inventory Item:%s : %d error fields on %d\n", true,
     "Updated to Inventory data file.\n"},
    {RecordType::Customer, 5, "Customer #:%s : %d error fields\n", false,
     "Updated to Customer data file.\n"},
    {RecordType::Vendor, 12, "Vendor #:%s : %d error fields\n", false,
     "Updated to Vendor data file.\n"},
    {RecordType::Operator, 8, "Operator #:%s : %d error fields\n", false,
     "Updated to Operator data file.\n"},
};

constexpr std::size_t record_label_size = 12;

// The zeroing of amounts leaves the label's bytes as they were read.
template <typename List>
constexpr bool all_past_label(const List& positions) {
  for (std::uint16_t position : positions)
    if (position < record_label_size) return false;
  return true;
}
static_assert(all_past_label(inventory_amounts) && all_past_label(customer_amounts) &&
              all_past_label(vendor_amounts) && all_past_label(operator_amounts));

// The record's leading text, up to its first NUL byte, cut to 11 characters
// when the first 12 bytes hold none.
void copy_record_label(const std::uint8_t* record, char (&label)[record_label_size]) {
  std::size_t n = 0;
  while (n + 1 < record_label_size && record[n] != 0) {
    label[n] = static_cast<char>(record[n]);
    ++n;
  }
  label[n] = '\0';
}

void print_banner() {
  std::printf("\nTVAUDIT 1.0 -- Tavrel database scanning utility.\n");
  std::printf("Will evaluate Tavrel database records for invalid field values.\n");
  std::printf("%s\n", maker_notice);
  std::printf("Usage: TVAUDIT [I/C/V/O]\n");
}

void audit_file(const AuditRow& row, std::uint16_t& update_error_count, WalkCounts& counts) {
  // Every confirmed rewrite in tvdb-undo.log, for tvdb undo.
  ChangeLog log;
  start_change_log(log, "tvaudit", row.data_file);
  std::optional<UndoId> rewrite_entry;
  const RewriteHooks logged = logged_rewrites(log, rewrite_entry);
  const RecordKind& kind = record_kind(row.type);
  std::uint8_t* buffer = record_buffer(row.type);
  char record_label[record_label_size];

  // Not examined: on an empty file the all-zero buffer is tested once.
  count_read(counts, first_record_retrying(row.data_file, buffer));
  do {
    // The label is taken only for a record that is reported: the zeroing
    // changes amounts only, never the leading text.
    AmountScan scan = zero_invalid_amounts(buffer, kind.amounts, kind.quick_amount_test);
    if (scan.invalid_count != 0) {
      copy_record_label(buffer, record_label);
      if (row.report_shows_place)
        std::printf(row.report, record_label, scan.invalid_count, scan.last_invalid_place);
      else
        std::printf(row.report, record_label, scan.invalid_count);
      count_one(counts.faulty);
      confirm_and_rewrite(row.data_file, buffer, row.updated, update_error_count, counts, logged);
    }
    count_read(counts, next_record_retrying(row.data_file, buffer));
  } while (isam_status == 0);
}

}  // namespace

int main(int argc, char** argv) {
  print_banner();
  int letter = file_letter_index(argc, argv);
  if (letter < 0) {
    print_usage_lines("TVAUDIT");
    return 0;
  }
  wait_for_go_ahead();
  const auto& row = rows[letter];
  if (!open_database("tvaudit", row.data_file, record_kind(row.type).buffer_size)) return 0;
  std::uint16_t update_error_count = 0;
  WalkCounts counts;
  arm_interrupted_summary("tvaudit", row.data_file, counts);
  audit_file(row, update_error_count, counts);
  note_walk_end(counts, row.data_file);
  finish_run(update_error_count);
  disarm_interrupted_summary();
  print_walk_summary("tvaudit", row.data_file, counts);
  return 0;
}
