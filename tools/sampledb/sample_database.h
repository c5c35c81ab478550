// The bundled sample database: a small hardware store with an Inventory,
// Customer, Operator and Vendor file (and the control file 0 that carries
// every region lock), indexed on each record's number and, with duplicates,
// on the Inventory description and the Customer city. Among the realistic
// records lies the damage the maintenance utilities exist for: faulty keys
// of every kind, invalid amounts, bad dates, lower-case and control
// characters in text fields, flags that are neither Y nor N, and released
// slots. The indexes agree with the records: every record went in through
// isam_add_record, faulty keys built from their bytes as they are. Building
// it twice gives byte-identical files.
#pragma once

#include <string>
#include <vector>

#include "tools/database_model/database_layout.h"
#include "tools/sampledb/build_database.h"

namespace sample {
constexpr FileNumber control_file = 0;
constexpr FileNumber inventory_file = 1;
constexpr FileNumber inventory_index = 2;        // item number
constexpr FileNumber inventory_description = 3;  // member of 2, duplicates, upper-cased
constexpr FileNumber customer_file = 5;
constexpr FileNumber customer_index = 6;         // customer number
constexpr FileNumber customer_city = 7;          // member of 6, duplicates, upper-cased
constexpr FileNumber operator_file = 8;
constexpr FileNumber operator_index = 9;         // operator number
constexpr FileNumber vendor_file = 12;
constexpr FileNumber vendor_index = 13;          // vendor number

// Fields of the sample that the record layouts leave to the application.
constexpr std::uint16_t inventory_description_position = 7;   // 25 characters, NUL at 32
constexpr std::uint16_t inventory_description_width = 25;
constexpr std::uint16_t customer_city_position = 28;          // 15 characters, NUL at 43
constexpr std::uint16_t customer_city_width = 15;
}  // namespace sample

// One planted fault: the record's key field as stored (raw bytes, key width),
// and what is wrong with the record. `released` records are deleted after
// they were added; their slots hold the chain.
struct PlantedDamage {
  FileNumber data_file = 0;
  std::string key;
  std::string what;
  bool released = false;
};

DatabaseLayout sample_layout();
std::vector<RecordBatch> sample_batches();
std::vector<PlantedDamage> sample_damage();

// Writes ZK$.P and every file of the sample into dir (created when missing),
// replacing files of the same names. Empty on success, otherwise what failed.
std::string write_sample_database(const std::string& dir);
