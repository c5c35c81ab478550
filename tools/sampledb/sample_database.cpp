/*
 * Describes a small store database and fills it with sound records and chosen faults. Tables of
 * rows become record images, the record functions plant damage in some of them and mark others as
 * released, and sample_files gathers the five files. From that one source sample_batches gives
 * build_database its input and sample_damage lists the faults, so the two agree as long as a
 * planted fault also gets its damage text. sample_layout describes the files and keys, and its
 * record lengths have to match the images. Row order matters, because several functions pick
 * records by index.
 */
#include "tools/sampledb/sample_database.h"

#include <cstdint>
#include <limits>

#include "file/file_header.h"
#include "tools/common/record_customer.h"
#include "tools/common/record_inventory.h"
#include "tools/common/record_operator.h"
#include "tools/common/record_vendor.h"

namespace {

using std::string_view;
using namespace std::string_view_literals;

constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();
// Bit patterns of doubles, written by put_amount_bits so that no conversion touches them: an
// exponent of zero with a nonzero fraction makes a denormal, and the top bit in the second one
// makes it negative.
constexpr std::uint64_t smallest_denormal = 1;
constexpr std::uint64_t negative_denormal = 0x800000000000000Full;

constexpr TextField description_field{sample::inventory_description_position,
                                          sample::inventory_description_width};
constexpr TextField city_field{sample::customer_city_position, sample::customer_city_width};

// Inventory amounts 1 to 4: price, cost, quantity on hand, quantity on order.
constexpr std::uint16_t price = 198, cost = 206, on_hand = 214, on_order = 222;

// A record under construction together with what was planted in it.
struct SampleRecord {
  RecordImage image;
  std::string damage;    // empty: a sound record
  bool released = false;
};

// A key field exactly as given: raw bytes, key width long.
void put_key(RecordImage& record, TextField key, string_view raw) {
  // Copies the bytes as they are, without the blank padding of put_text, so a NUL inside a key
  // survives. A raw key shorter than the field leaves the remaining bytes as they were.
  put_raw(record, key.offset, raw.substr(0, key.width));
  put_byte(record, key.terminator(), 0);
}

struct InventoryRow {
  // Given with the sv suffix in the table: it keeps the bytes after a NUL, where a conversion from
  // a plain literal would stop at it.
  string_view key;          // raw key bytes
  string_view description;
  string_view upc;          // 20-digit code, right-aligned
  string_view department;   // 10-character code
  string_view flags;        // taxable, discountable, stocked, serialised
  double price, cost, on_hand, on_order;
  string_view last_sold, last_received;
};

// Table order is the order in the data file. Two rows share the description DUCT TAPE 2 IN, which
// offers the description index the same text twice. Some zeros among the amounts of items 1022 to
// 1025 are placeholders that inventory_records overwrites. The split literal in one department
// code ends the escape \xE9 before the C, which would otherwise be read as another hex digit.
const InventoryRow inventory_rows[] = {
    {"  1001"sv, "CLAW HAMMER 16 OZ", "012345100016", "TOOLS", "YYYN", 14.99, 8.25, 24, 0, "03/14/94", "02/28/94"},
    {"  1002"sv, "SCREWDRIVER SET 6 PC", "012345100023", "TOOLS", "YYYN", 19.95, 11.40, 12, 6, "03/12/94", "02/28/94"},
    {"  1003"sv, "TAPE MEASURE 25 FT", "012345100030", "TOOLS", "YYYN", 12.49, 6.80, 18, 0, "03/15/94", "01/31/94"},
    {"  1004"sv, "WOOD GLUE 8 OZ", "012345100047", "ADHESIVE", "YYYN", 3.79, 1.95, 40, 0, "03/10/94", "02/14/94"},
    {"  1005"sv, "DUCT TAPE 2 IN", "012345100054", "ADHESIVE", "YYYN", 4.29, 2.10, 55, 24, "03/16/94", "03/01/94"},
    {"  1006"sv, "PAINT BRUSH 2 IN", "012345100061", "PAINT", "YYYN", 5.49, 2.75, 30, 0, "03/11/94", "02/21/94"},
    {"  1007"sv, "LATEX PAINT WHITE GAL", "012345100078", "PAINT", "YYYN", 18.99, 10.50, 16, 12, "03/16/94", "03/02/94"},
    {"  1008"sv, "SANDPAPER ASSORTED", "012345100085", "PAINT", "YYYN", 4.99, 2.20, 36, 0, "03/09/94", "02/07/94"},
    {"  1009"sv, "WOOD SCREWS #8 BOX", "012345100092", "FASTENER", "YYYN", 6.49, 3.10, 48, 0, "03/14/94", "02/28/94"},
    {"  1010"sv, "EXTENSION CORD 50 FT", "012345100108", "ELECTRIC", "YYYN", 24.95, 14.00, 10, 0, "03/08/94", "01/24/94"},
    {"  1011"sv, "LIGHT BULB 60W 4PK", "012345100115", "ELECTRIC", "YYYN", 3.99, 1.60, 60, 48, "03/16/94", "03/03/94"},
    {"  1012"sv, "FLASHLIGHT 2 D CELL", "012345100122", "ELECTRIC", "YYYN", 8.99, 4.35, 20, 0, "03/13/94", "02/14/94"},
    {"  1013"sv, "PADLOCK BRASS", "012345100139", "HARDWARE", "YYYY", 9.49, 4.90, 14, 0, "02/27/94", "01/17/94"},
    {"  1014"sv, "GARDEN HOSE 50 FT", "012345100146", "GARDEN", "YYYN", 21.99, 12.75, 8, 10, "03/05/94", "02/28/94"},
    {"  1015"sv, "WORK GLOVES LEATHER", "012345100153", "APPAREL", "YYYN", 11.49, 5.60, 22, 0, "03/15/94", "02/21/94"},
    {"  1016"sv, "DUCT TAPE 2 IN", "012345100160", "ADHESIVE", "YYYN", 4.79, 2.30, 30, 0, "03/12/94", "03/01/94"},
    {"12\0   "sv, "PLIERS NEEDLE NOSE", "012345100177", "TOOLS", "YYYN", 9.99, 5.10, 15, 0, "03/02/94", "01/31/94"},
    {"      "sv, "UTILITY KNIFE", "012345100184", "TOOLS", "YYYN", 6.99, 3.25, 26, 0, "03/14/94", "02/14/94"},
    {"12A456"sv, "PUTTY KNIFE 3 IN", "012345100191", "paint", "XNY?", 4.49, 2.05, 19, 0, "03/07/94", "02/07/94"},
    {"123   "sv, "CAULK GUN", "012345100207", "TOOLS", "YYYN", 7.49, 3.60, 11, 0, "03/01/94", "01/24/94"},
    {"abcdef"sv, "WIRE STRIPPER", "012345100214", "ELEC\tTR\xE9" "C", "YYYN", 13.99, 7.20, 9, 0, "02/25/94", "01/17/94"},
    {"  1022"sv, "SPRAY PAINT BLACK", "012345100221", "PAINT", "YYYN", 0, 2.15, 44, 0, "03/16/94", "03/04/94"},
    {"  1023"sv, "STEP LADDER 6 FT", "012345100238", "HARDWARE", "YYYN", 59.99, 0, 0, 2, "03/06/94", "02/14/94"},
    {"  1024"sv, "SHOP VACUUM 5 GAL", "012345100245", "HARDWARE", "YYYN", 0, 0, 4, 0, "02/26/94", "01/31/94"},
    {"  1025"sv, "DRILL BITS 13 PC", "012345100252", "TOOLS", "YYYN", 0, 9.80, 7, 0, "03/04/94", "02/07/94"},
    {"  1026"sv, "PIPE WRENCH 14 IN", "012345100269", "PLUMBING", "YYYN", 22.49, 12.90, 6, 0, "03/08/94", "02/14/94"},
    {"  1027"sv, "PLUNGER", "012345100276", "PLUMBING", "YYYN", 7.99, 3.70, 13, 0, "", ""},
    {"  1028"sv, "FAUCET WASHERS", "012345100283", "PLUMBING", "YYYN", 2.49, 0.95, 70, 0, "03/11/94", "02/21/94"},
    {"  1029"sv, "PVC ELBOW 1 IN", "012345100290", "HARDWARE", "YYYN", 0.89, 0.31, 120, 0, "03/10/94", "02/14/94"},
    {"  1030"sv, "MASKING TAPE 1 IN", "012345100306", "PAINT", "YYYN", 3.29, 1.45, 38, 0, "03/15/94", "03/01/94"},
    {"  1031"sv, "SHELF BRACKET 8 IN", "012345100313", "HARDWARE", "YYYN", 2.99, 1.20, 64, 0, "03/09/94", "02/07/94"},
    {"  1032"sv, "SNOW SHOVEL", "012345100320", "SEASONAL", "YYYN", 16.99, 8.40, 0, 0, "01/29/94", "11/15/93"},
    {"  1033"sv, "", "012345100337", "HARDWARE", "YYYN", 1.99, 0.80, 25, 0, "03/03/94", "02/07/94"},
};

RecordImage inventory_image(const InventoryRow& row) {
  RecordImage record = blank_record(InventoryRecord::size);
  put_key(record, InventoryRecord::item_number, row.key);
  put_text(record, description_field, row.description);
  // The blanks go in front here because put_text pads behind. The subtraction is unsigned, so the
  // code must not be longer than the field; 12 digits in a width of 20 get 8 blanks.
  std::string upc(InventoryRecord::long_code.width - row.upc.size(), ' ');
  upc += row.upc;
  put_text(record, InventoryRecord::long_code, upc);
  put_text(record, InventoryRecord::short_code, row.department);
  for (std::size_t i = 0; i < InventoryRecord::flags.size(); ++i)
    put_byte(record, InventoryRecord::flags[i], i < row.flags.size() ? row.flags[i] : 'Y');
  put_amount(record, price, row.price);
  put_amount(record, cost, row.cost);
  put_amount(record, on_hand, row.on_hand);
  put_amount(record, on_order, row.on_order);
  put_date(record, InventoryRecord::first_date, row.last_sold);
  put_date(record, InventoryRecord::second_date, row.last_received);
  return record;
}

std::vector<SampleRecord> inventory_records() {
  std::vector<SampleRecord> records;
  for (const InventoryRow& row : inventory_rows) records.push_back({inventory_image(row), {}, false});
  // Finds a record by the first six bytes of its image. A key that matches no row yields the first
  // record, so the keys below have to repeat the table's bytes exactly. The references stay valid
  // because nothing is added to records after this point.
  auto at = [&](string_view key) -> SampleRecord& {
    for (SampleRecord& r : records)
      if (string_view(reinterpret_cast<const char*>(r.image.data()), 6) == key) return r;
    return records.front();
  };
  // The length is given because a string_view made from the plain literal would end at the NUL, as
  // the two characters 12, and match no row.
  at(string_view("12\0   ", 6)).damage = "faulty key: shorter than its width (NUL inside)";
  // The key faults named here are already in the row table; these lines just record them.
  at("      ").damage = "faulty key: blank";
  at("12A456").damage = "faulty key: letter after a digit";
  at("123   ").damage = "faulty key: digits then blanks";
  at("abcdef").damage = "faulty key: lower-case letters, no digits";
  at("  1022").damage = "amount 1 (price) is a NaN";
  put_amount(at("  1022").image, price, not_a_number);
  at("  1023").damage = "amount 2 is +infinity, amount 3 is -infinity";
  put_amount(at("  1023").image, cost, infinity);
  put_amount(at("  1023").image, on_hand, -infinity);
  at("  1024").damage = "amount 1 is a denormal, amount 2 is 2e11, amount 5 a negative denormal";
  put_amount_bits(at("  1024").image, price, smallest_denormal);
  put_amount(at("  1024").image, cost, 2e11);
  // Amount numbers in the texts count from 1 and the array from 0: amount 5 is
  // inventory_amounts[4], amounts 9 and 35 are [8] and [34].
  put_amount_bits(at("  1024").image, inventory_amounts[4], negative_denormal);
  at("  1025").damage = "amount 1 is -0.001, amount 9 is 1e11 + 1, amount 35 is -1e12";
  put_amount(at("  1025").image, price, -0.001);
  put_amount(at("  1025").image, inventory_amounts[8], 1e11 + 1);
  put_amount(at("  1025").image, inventory_amounts[34], -1e12);
  // TVMEND writes a record only when its key is faulty, and then with every
  // field rule applied; so the bad dates, flags and codes sit in such records,
  // where a repair run shows and mends them.
  at(string_view("12\0   ", 6)).damage += "; bad dates: 13/45/93 (day), 00/15/93 (month 00)";
  // The date, flag and code faults are appended to the text, so the key fault has to be assigned
  // before them; a later assignment would drop them.
  put_date(at(string_view("12\0   ", 6)).image, InventoryRecord::first_date, "13/45/93");
  put_date(at(string_view("12\0   ", 6)).image, InventoryRecord::second_date, "00/15/93");
  at("      ").damage += "; bad dates: 2x/01/93, 12/31/00 (year 00); flags y, blank, byte 0, byte 1";
  put_date(at("      ").image, InventoryRecord::first_date, "2x/01/93");
  put_date(at("      ").image, InventoryRecord::second_date, "12/31/00");
  // One write replaces the first four flags and relies on them lying side by side. The length 4
  // keeps the NUL and the byte after it in the view.
  put_raw(at("      ").image, InventoryRecord::flags[0], string_view("y \0\1", 4));
  // Nothing is written here: the row itself holds the flags XNY? and the code in lower case.
  at("12A456").damage += "; flags X and ?, lower-case department code";
  at("abcdef").damage += "; tab and byte 0xE9 in the department code";
  // Released records carry no damage text; build_database adds them like the rest and then deletes
  // them.
  at("  1013").released = true;
  at("  1032").released = true;
  // put_text fills the empty description with blanks, and text_member names the blank as the null
  // key byte.
  at("  1033").damage = "blank description: a null key, not in the description index";
  return records;
}

struct CustomerRow {
  string_view key, name, city, flags;
  double balance, credit_limit, year_to_date;
};

// customer_records addresses these rows by index, so a row inserted or moved changes which
// customer gets the damage. Index 8 is key 109, 9 and 10 are the faulty keys, 11 is 112 and 12 is
// 113.
const CustomerRow customer_rows[] = {
    {"   101"sv, "ACME CONSTRUCTION", "SPRINGFIELD", "NYYN", 1250.40, 5000, 18420.75},
    {"   102"sv, "BAKER PLUMBING", "SPRINGFIELD", "NYYN", 0, 2500, 6210.10},
    {"   103"sv, "CARTER ELECTRIC", "RIVERTON", "NYNN", 310.05, 2500, 4388.60},
    {"   104"sv, "DELTA ROOFING", "RIVERTON", "YYYN", 0, 10000, 22970.00},
    {"   105"sv, "EVANS LANDSCAPING", "LAKEVIEW", "NYYN", 89.99, 1000, 1502.35},
    {"   106"sv, "SMITH HARDWARE", "LAKEVIEW", "NYYN", 0, 1500, 930.00},
    {"   107"sv, "JONES & SONS", "SPRINGFIELD", "NYYN", 45.00, 1500, 2210.45},
    {"   108"sv, "FOSTER CABINETS", "MILLBROOK", "NYYN", 0, 3000, 7804.20},
    {"   109"sv, "GRANT PROPERTIES", "MILLBROOK", "NYYN", 0, 7500, 15030.90},
    {"9x9999"sv, "miller painting", "RIVERTON", "NYYN", 120.00, 2000, 3310.25},
    {"1234\0 "sv, "NORTH STAR\x07 REALTY", "LAKEVIEW", "NYYN", 0, 2000, 1200.00},
    {"   112"sv, "OAK VALLEY FARMS", "CEDAR FALLS", "NYYN", 0, 1000, 640.80},
    {"   113"sv, "PARKER & DAUGHTERS", "", "NYYN", 15.75, 1000, 412.30},
};

// Besides the three main amounts, this fills entries 3, 7 and 11 of customer_amounts with a third
// of the year's figure: 18420.75 gives 6140.25 three times. A flag missing from the row becomes N,
// not Y as in inventory_image.
RecordImage customer_image(const CustomerRow& row) {
  RecordImage record = blank_record(CustomerRecord::size);
  put_key(record, CustomerRecord::customer_number, row.key);
  put_text(record, CustomerRecord::name, row.name);
  put_text(record, city_field, row.city);
  for (std::size_t i = 0; i < CustomerRecord::flags.size(); ++i)
    put_byte(record, CustomerRecord::flags[i], i < row.flags.size() ? row.flags[i] : 'N');
  put_amount(record, CustomerRecord::amount_1, row.balance);
  put_amount(record, CustomerRecord::amount_2, row.credit_limit);
  put_amount(record, CustomerRecord::amount_3, row.year_to_date);
  // The first three months of sales in the group table.
  for (std::size_t month = 0; month < 3; ++month)
    put_amount(record, customer_amounts[3 + 4 * month], row.year_to_date / 3);
  return record;
}

std::vector<SampleRecord> customer_records() {
  std::vector<SampleRecord> records;
  for (const CustomerRow& row : customer_rows) records.push_back({customer_image(row), {}, false});
  records[8].damage = "balance is a NaN, a group amount is 1e300, another a denormal";
  put_amount(records[8].image, CustomerRecord::amount_1, not_a_number);
  // Index 16, beyond the entries 3, 7 and 11 filled by customer_image, so the sales figures stay
  // as they are.
  put_amount(records[8].image, customer_amounts[3 + 4 * 3 + 1], 1e300);
  put_amount_bits(records[8].image, customer_amounts[customer_amounts.size() - 1], smallest_denormal);
  records[9].damage = "faulty key: letter after a digit; lower-case name; flags neither Y nor N: n, ?, byte 1, y";
  put_raw(records[9].image, CustomerRecord::flags[0], string_view("n?\1y", 4));
  records[10].damage = "faulty key: shorter than its width (NUL inside); control character (bell) in the name";
  records[11].released = true;
  records[12].damage = "blank city: a null key, not in the city index";
  return records;
}

struct NamedRow {
  string_view key, name;
  double amount;
};

// Picked by index in operator_records: 4 and 5 have the faulty keys, 6 and 7 get special amounts.
const NamedRow operator_rows[] = {
    {"01"sv, "STORE MANAGER", 0},  {"02"sv, "ANNE SMITH", 0}, {"03"sv, "BOB JONES", 0},
    {"04"sv, "CAROL WHITE", 0},    {" a"sv, "dan brown", 0},  {"5 "sv, "ERIN DAVIS", 0},
    {"06"sv, "FRANK MOORE", 0},    {"07"sv, "GRACE LEE", 0},
};

std::vector<SampleRecord> operator_records() {
  std::vector<SampleRecord> records;
  for (const NamedRow& row : operator_rows) {
    RecordImage record = blank_record(OperatorRecord::size);
    put_key(record, OperatorRecord::operator_number, row.key);
    put_text(record, OperatorRecord::name, row.name);
    // Entries 1 and 5 of operator_amounts get 100 and 200; the -infinity below goes to entry 10,
    // so it replaces neither.
    for (std::size_t e = 0; e < 2; ++e)
      put_amount(record, operator_amounts[1 + 4 * e], 100.0 * static_cast<double>(e + 1));
    records.push_back({record, {}, false});
  }
  records[4].damage = "faulty key: a letter only; lower-case name";
  records[5].damage = "faulty key: digit then blank";
  records[6].damage = "amount 1 is a NaN";
  put_amount(records[6].image, OperatorRecord::amount_1, not_a_number);
  records[7].damage = "a group amount is -infinity";
  put_amount(records[7].image, operator_amounts[10], -infinity);
  return records;
}

// Vendor records are written 616 bytes long, the size of the program buffers.
const NamedRow vendor_rows[] = {
    {"  11"sv, "STANLEY SUPPLY CO", 4210.50},   {"  12"sv, "NORTHWEST PAINT DIST", 1875.00},
    {"  13"sv, "ACE FASTENER", 640.25},         {"  14"sv, "VALLEY LUMBER", 9100.00},
    {"  15"sv, "RIVERSIDE ELECTRIC SUPPLY", 0}, {"1\0  "sv, "green thumb nursery", 320.00},
    {"    "sv, "KEYSTONE PLUMBING", 75.10},     {"  16"sv, "MIDWEST TOOL", 2250.00},
    {"  17"sv, "HARBOR HARDWARE IMPORTS", 0},
};

// Works by index like operator_records: row 4 is released, 5 and 6 have faulty keys, 7 and 8 get
// special amounts, and row 6 also has its flag N replaced by x.
std::vector<SampleRecord> vendor_records() {
  std::vector<SampleRecord> records;
  for (const NamedRow& row : vendor_rows) {
    RecordImage record = blank_record(VendorRecord::size);
    put_key(record, VendorRecord::vendor_number, row.key);
    put_text(record, VendorRecord::name, row.name);
    put_byte(record, VendorRecord::flag, 'N');
    put_amount(record, VendorRecord::amount_1, row.amount);
    records.push_back({record, {}, false});
  }
  records[4].released = true;
  records[5].damage = "faulty key: shorter than its width (NUL inside); lower-case name";
  records[6].damage = "faulty key: blank; flag is x";
  put_byte(records[6].image, VendorRecord::flag, 'x');
  records[7].damage = "amount 1 is a NaN";
  put_amount(records[7].image, VendorRecord::amount_1, not_a_number);
  records[8].damage = "amount 2 is -2e11";
  put_amount(records[8].image, VendorRecord::amount_2, -2e11);
  return records;
}

std::vector<SampleRecord> control_records() {
  // The length has to equal the 64 given for the control file in sample_layout, or build_database
  // refuses the batch. The two fields with their NULs take bytes 0 to 30 and 31 to 41; the rest
  // stays zero.
  RecordImage record = blank_record(64);
  put_text(record, TextField{0, 30}, "TAVREL SAMPLE HARDWARE STORE");
  put_text(record, TextField{31, 10}, "STORE 001");
  return {{record, {}, false}};
}

struct SampleFile {
  FileNumber number;
  std::vector<SampleRecord> records;
};

// Builds new records on each call, which lets sample_batches move the images out while
// sample_damage works on its own set. The order here is the order in which the files are filled.
std::vector<SampleFile> sample_files() {
  return {{sample::control_file, control_records()},
          {sample::inventory_file, inventory_records()},
          {sample::customer_file, customer_records()},
          {sample::operator_file, operator_records()},
          {sample::vendor_file, vendor_records()}};
}

// The key starts at byte 0 of the record, where sample_damage also reads the key it reports.
KeySpec number_key(FileNumber number, std::int16_t width, const char* label) {
  return single_field_key(number, 0, width, false, 0, label);
}

// As the first member of an index file its number has to be one above the host's, since
// read_members expects members to follow the host directly. Item 1033 and customer 113 are the
// sample records with a blank field here.
KeySpec text_member(FileNumber number, std::uint16_t position, std::uint16_t width,
                    const char* label) {
  KeySpec key = single_field_key(number, static_cast<std::int16_t>(position),
                                 static_cast<std::int16_t>(width), true, 2, label);
  key.null_key_flag = 1;  // a blank field is not indexed
  key.null_key_byte = ' ';
  return key;
}

IndexFileSpec index_file(const char* name, KeySpec host, std::vector<KeySpec> members = {}) {
  IndexFileSpec index;
  index.file_name = name;
  index.extension_size = 2048;
  index.file_mode = mode_shared;
  index.host = std::move(host);
  index.members = std::move(members);
  return index;
}

// The name and the two labels become tokens of the parameter file, so they must be non-empty and
// free of white space.
DataFileSpec data_file(FileNumber number, const char* name, std::int16_t record_length,
                       std::int16_t extension, const char* first, const char* second,
                       std::vector<IndexFileSpec> indexes) {
  DataFileSpec data;
  data.number = number;
  data.file_name = name;
  data.record_length = record_length;
  data.extension_size = extension;
  data.file_mode = mode_shared;
  data.first_label = first;
  data.second_label = second;
  data.indexes = std::move(indexes);
  return data;
}

}  // namespace

DatabaseLayout sample_layout() {
  using namespace sample;
  DatabaseLayout layout;
  layout.node_buffer_count = 8;
  layout.node_sectors = 4;
  // This file has no index, the case for which sample_damage falls back to a key width of 0.
  layout.data_files.push_back(data_file(control_file, "CONTROL.DAT", 64, 512, "CONTROL", "STORE", {}));
  layout.data_files.push_back(data_file(
      inventory_file, "INVENT.DAT", InventoryRecord::size, 4096, "INVENTORY", "ITEMS",
      {index_file("INVENT.IDX", number_key(inventory_index, 6, "ITEMNUMBER"),
                  {text_member(sample::inventory_description, inventory_description_position,
                               inventory_description_width, "DESCRIPTION")})}));
  layout.data_files.push_back(data_file(
      customer_file, "CUSTOMER.DAT", CustomerRecord::size, 8192, "CUSTOMER", "ACCOUNTS",
      {index_file("CUSTOMER.IDX", number_key(customer_index, 6, "CUSTNUMBER"),
                  {text_member(sample::customer_city, customer_city_position, customer_city_width,
                               "CITY")})}));
  layout.data_files.push_back(data_file(operator_file, "OPERATOR.DAT", OperatorRecord::size, 8192,
                                        "OPERATOR", "CLERKS",
                                        {index_file("OPERATOR.IDX", number_key(operator_index, 2, "OPNUMBER"))}));
  layout.data_files.push_back(data_file(vendor_file, "VENDOR.DAT", VendorRecord::size, 4096,
                                        "VENDOR", "SUPPLIERS",
                                        {index_file("VENDOR.IDX", number_key(vendor_index, 4, "VENDNUMBER"))}));
  return layout;
}

std::vector<RecordBatch> sample_batches() {
  std::vector<RecordBatch> batches;
  for (SampleFile& file : sample_files()) {
    RecordBatch batch;
    batch.data_file = file.number;
    for (std::size_t i = 0; i < file.records.size(); ++i) {
      batch.records.push_back(std::move(file.records[i].image));
      // The index doubles as the record's place because the records are added in this order to
      // empty files. For the inventory this gives 12 and 31, items 1013 and 1032.
      if (file.records[i].released) batch.released.push_back(i);
    }
    batches.push_back(std::move(batch));
  }
  return batches;
}

std::vector<PlantedDamage> sample_damage() {
  std::vector<PlantedDamage> damage;
  const DatabaseLayout layout = sample_layout();
  for (const SampleFile& file : sample_files()) {
    // Not null, as sample_files and sample_layout use the same five file numbers.
    const DataFileSpec* data = layout.data_file(file.number);
    const std::size_t width =
        data->indexes.empty() ? 0 : static_cast<std::size_t>(data->indexes[0].host.segments[0].length);
    for (const SampleRecord& record : file.records) {
      if (record.damage.empty() && !record.released) continue;
      PlantedDamage entry;
      entry.data_file = file.number;
      // Assigned with a length, so a key such as 12, a NUL and three blanks keeps its six bytes.
      entry.key.assign(reinterpret_cast<const char*>(record.image.data()), width);
      // Released comes first; a damage text on the same record would not be reported.
      entry.what = record.released ? "released slot" : record.damage;
      entry.released = record.released;
      damage.push_back(std::move(entry));
    }
  }
  return damage;
}

std::string write_sample_database(const std::string& dir) {
  return build_database(dir, sample_layout(), sample_batches());
}
