// The four record layouts: field positions against the buffer sizes, the
// amount lists, and each record type's rule set on a damaged record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "tools/common/field_amount.h"
#include "tools/common/field_date.h"
#include "tools/common/record_customer.h"
#include "tools/common/record_inventory.h"
#include "tools/common/record_kind.h"
#include "tools/common/record_operator.h"
#include "tools/common/record_vendor.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The bytes from begin up to, but not including, begin + width.
struct Range {
  std::size_t begin;
  std::size_t width;
};

// Every field the utilities look at, as byte ranges, for the overlap test.
struct Layout {
  const char* name;
  std::size_t size;
  std::vector<Range> fields;
};

// The extra byte is the NUL terminator. A customer number of six digits thus covers bytes 0 to 6,
// and the name may start at 7 but no earlier.
void add_text(Layout& layout, TextField f) { layout.fields.push_back({f.offset, f.width + 1u}); }
// A template because the amount lists are arrays of different lengths, and so of different types.
template <typename List>
void add_amounts(Layout& layout, const List& list) {
  for (std::uint16_t p : list) layout.fields.push_back({p, amount_width});
}

// Built from the constants of the record types, so a moved field is checked at its new position. A
// field added to a record type must be added here as well, or the overlap test does not see it.
std::vector<Layout> layouts() {
  std::vector<Layout> all;

  Layout inv{"Inventory", InventoryRecord::size, {}};
  add_text(inv, InventoryRecord::item_number);
  add_text(inv, InventoryRecord::long_code);
  add_text(inv, InventoryRecord::short_code);
  for (std::uint16_t f : InventoryRecord::flags) inv.fields.push_back({f, 1});
  inv.fields.push_back({InventoryRecord::first_date, date_width});
  inv.fields.push_back({InventoryRecord::second_date, date_width});
  add_amounts(inv, inventory_amounts);
  all.push_back(inv);

  Layout cus{"Customer", CustomerRecord::size, {}};
  add_text(cus, CustomerRecord::customer_number);
  add_text(cus, CustomerRecord::name);
  for (std::uint16_t f : CustomerRecord::flags) cus.fields.push_back({f, 1});
  add_amounts(cus, customer_amounts);
  all.push_back(cus);

  // Vendor is measured against its minimum length, where its last amount ends, and not against its
  // larger buffer of 616 bytes.
  Layout ven{"Vendor", VendorRecord::minimum_length, {}};
  add_text(ven, VendorRecord::vendor_number);
  add_text(ven, VendorRecord::name);
  ven.fields.push_back({VendorRecord::flag, 1});
  add_amounts(ven, vendor_amounts);
  all.push_back(ven);

  Layout op{"Operator", OperatorRecord::size, {}};
  add_text(op, OperatorRecord::operator_number);
  add_text(op, OperatorRecord::name);
  add_amounts(op, operator_amounts);
  all.push_back(op);
  return all;
}

TEST(RecordLayout, FieldsFitTheRecordWithoutOverlapping) {
  // Each layout is copied because its fields are sorted in place.
  for (Layout layout : layouts()) {
    SCOPED_TRACE(layout.name);
    std::sort(layout.fields.begin(), layout.fields.end(),
              [](Range a, Range b) { return a.begin < b.begin; });
    // Once the fields are sorted by start, comparing neighbours is enough: if none runs into the
    // next, no two overlap. Fields may touch, as Inventory's second date, bytes 287 to 295, and
    // the amount at 296 do.
    for (std::size_t i = 0; i + 1 < layout.fields.size(); ++i)
      EXPECT_LE(layout.fields[i].begin + layout.fields[i].width, layout.fields[i + 1].begin)
          << "field at " << layout.fields[i].begin;
    // With no overlaps, the field that starts last also ends last, so this one check covers the
    // whole record.
    const Range last = layout.fields.back();
    EXPECT_LE(last.begin + last.width, layout.size);
  }
  // The last amount closes each fixed-size record exactly.
  EXPECT_EQ(inventory_amounts.back() + amount_width, InventoryRecord::size);
  EXPECT_EQ(customer_amounts.back() + amount_width, CustomerRecord::size);
  EXPECT_EQ(operator_amounts.back() + amount_width, OperatorRecord::size);
  EXPECT_EQ(vendor_amounts.back() + amount_width, VendorRecord::minimum_length);
}

TEST(RecordLayout, AmountListsInOrder) {
  // The expected numbers are written out rather than taken from the record types, so a change to a
  // list has to be repeated here on purpose.
  struct Case {
    const char* name;
    std::vector<std::uint16_t> list;
    std::size_t length;
    // Mostly the places next to a gap, where a wrong step would shift what follows. In Inventory,
    // places 10 to 35 lie 8 bytes apart, from 304 to 504, so the two ends pin down that run.
    std::vector<std::pair<std::size_t, std::uint16_t>> samples;  // place (1-based), position
  } cases[] = {
      {"Inventory",
       {inventory_amounts.begin(), inventory_amounts.end()},
       35,
       {{1, 198}, {4, 222}, {5, 234}, {8, 262}, {9, 296}, {10, 304}, {35, 504}}},
      {"Customer",
       {customer_amounts.begin(), customer_amounts.end()},
       107,
       {{1, 322}, {2, 336}, {3, 366}, {4, 466}, {5, 474}, {6, 482}, {7, 490}, {8, 518},
        {107, 1790}}},
      {"Vendor", {vendor_amounts.begin(), vendor_amounts.end()}, 2, {{1, 316}, {2, 324}}},
      {"Operator",
       {operator_amounts.begin(), operator_amounts.end()},
       105,
       {{1, 178}, {2, 630}, {3, 638}, {4, 646}, {5, 654}, {6, 682}, {105, 1954}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Must stop the test on a mismatch, because the samples below index the list without a check.
    ASSERT_EQ(c.list.size(), c.length);
    for (auto [place, position] : c.samples) EXPECT_EQ(c.list[place - 1], position) << place;
    EXPECT_TRUE(std::is_sorted(c.list.begin(), c.list.end()));
  }
}

TEST(RecordKind, DescribesEachRecordType) {
  struct Case {
    RecordType type;
    std::size_t size;
    std::uint16_t key_width;
    // Each is a field's offset plus its width: Inventory's are 0 + 6, 33 + 20 and 95 + 10.
    std::vector<std::uint16_t> terminators;
    std::size_t amounts;
  } cases[] = {
      {RecordType::Inventory, 512, 6, {6, 53, 105}, 35},
      {RecordType::Customer, 1798, 6, {6, 27}, 107},
      {RecordType::Vendor, 616, 4, {4, 30}, 2},
      {RecordType::Operator, 1962, 2, {2, 23}, 105},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    const RecordKind& kind = record_kind(c.type);
    EXPECT_EQ(kind.type, c.type);
    EXPECT_EQ(kind.buffer_size, c.size);
    // The key opens the record in all four types; the tests that cut a key from the front of a
    // record depend on it.
    EXPECT_EQ(kind.key.offset, 0);
    EXPECT_EQ(kind.key.width, c.key_width);
    EXPECT_EQ(kind.amounts.size(), c.amounts);

    // Filled with a value other than zero, so that a missing terminator and a zero written
    // elsewhere both show.
    Bytes record(c.size, 0xEE);
    terminate_text_fields(c.type, record.data());
    Bytes expected(c.size, 0xEE);
    for (std::uint16_t t : c.terminators) expected[t] = 0;
    EXPECT_EQ(record, expected);
  }
  // The structs hold the record's bytes and nothing more, with no padding, so a whole record can
  // be copied in or out with memcpy.
  EXPECT_EQ(sizeof(InventoryRecord), 512u);
  EXPECT_EQ(sizeof(CustomerRecord), 1798u);
  EXPECT_EQ(sizeof(VendorRecord), 616u);
  EXPECT_EQ(sizeof(OperatorRecord), 1962u);
}

// A damaged record and the record the rules must make of it. Every byte
// starts as a filler pattern that no rule would touch; fields are then set in
// both, so any stray write or any rule at a wrong position shows as a diff.
struct Fixture {
  Bytes damaged;
  Bytes expected;

  explicit Fixture(std::size_t size) : damaged(size), expected(size) {
    // Each filler byte is 0x80 or above, so never a NUL, digit or letter, and neighbours differ,
    // so bytes moved by one place show too.
    for (std::size_t i = 0; i < size; ++i)
      damaged[i] = expected[i] = static_cast<std::uint8_t>(0x80 | (i * 7));
  }
  // Copies the terminator along with the text. Both strings must have exactly the field's width,
  // or the NUL lands inside the field or past its end.
  void text(std::uint16_t at, const std::string& before, const std::string& after) {
    std::memcpy(damaged.data() + at, before.data(), before.size() + 1);
    std::memcpy(expected.data() + at, after.data(), after.size() + 1);
  }
  void bytes(std::uint16_t at, std::uint8_t before, std::uint8_t after) {
    damaged[at] = before;
    expected[at] = after;
  }
  // Writes no terminator of its own: dates and keys with a NUL inside are given with all their
  // bytes, the closing NUL included.
  void raw(std::uint16_t at, const std::string& before, const std::string& after) {
    std::memcpy(damaged.data() + at, before.data(), before.size());
    std::memcpy(expected.data() + at, after.data(), after.size());
  }
  // Sets every amount of the list to a distinct valid value, then damages the
  // listed places, which must come back as +0.0.
  void amounts(std::span<const std::uint16_t> list, const std::vector<std::pair<std::size_t, double>>& bad) {
    // The values run from 1.25 in steps of 1.25, up to 133.75 for the 107 Customer amounts, all
    // within the valid range. As no two are equal, an amount written to the wrong place shows.
    for (std::size_t i = 0; i < list.size(); ++i) {
      encode_amount(damaged.data() + list[i], 1.25 * static_cast<double>(i + 1));
      encode_amount(expected.data() + list[i], 1.25 * static_cast<double>(i + 1));
    }
    // Places count from 1, as in the scan's result, so place 0 would reach in front of the list.
    for (auto [place, value] : bad) {
      encode_amount(damaged.data() + list[place - 1], value);
      encode_amount(expected.data() + list[place - 1], 0.0);
    }
  }
};

const double inf = std::numeric_limits<double>::infinity();

Fixture inventory_fixture() {
  using namespace std::string_literals;
  Fixture f(InventoryRecord::size);
  f.text(0, "ab12 5", "     5");
  // Checked as a number: the x after the digits becomes a blank, where a text field would have
  // kept it as X.
  f.text(33, "1234567890123456789x", "1234567890123456789 ");
  // The literal is split because a hex escape takes in every hex digit that follows, and c, d, e
  // and f are hex digits.
  f.text(95, "ab\x01" "cdefghi", "AB CDEFGHI");
  f.bytes(121, 1, 'Y');
  // A flag that is none of Y, N, 0 and 1 becomes N in Inventory, but Y in Customer and Vendor.
  f.bytes(122, 'y', 'N');
  f.bytes(123, 'Y', 'Y');
  f.bytes(124, 0, 'N');
  // Places 8 and 9 lie on either side of the two dates, so a list that lost its step there would
  // miss one of them.
  f.amounts(inventory_amounts, {{1, std::nan("")}, {8, 0.001}, {9, -2e11}, {35, inf}});
  f.raw(278, "00/01/93\0"s, std::string(9, '\0'));
  f.raw(287, "12/31/93\0"s, "12/31/93\0"s);
  return f;
}

Fixture customer_fixture() {
  Fixture f(CustomerRecord::size);
  // The key is faulty, so its letter is blanked but the 1 stays; only a field that passes the
  // check is reduced to its rightmost run of digits.
  f.text(0, "1A2345", "1 2345");
  f.text(7, "mary \xE9lise ltd\t     ", "MARY  LISE LTD      ");
  f.bytes(332, 0, 'N');
  f.bytes(333, 1, 'Y');
  f.bytes(334, 'N', 'N');
  f.bytes(335, 'x', 'Y');
  // 1e-300 and 0.004 are too small to be valid without being zero: a nonzero amount must be at
  // least 0.005 in size.
  f.amounts(customer_amounts, {{1, -inf}, {3, 1e-300}, {4, 2e11}, {106, 0.004}, {107, std::nan("")}});
  return f;
}

Fixture vendor_fixture() {
  using namespace std::string_literals;
  Fixture f(VendorRecord::size);
  // The NUL ends the key early, so it and the byte after it become blanks. The number stays at the
  // left, since a key that had to be padded is not reduced to its rightmost run.
  f.raw(0, "12\0\x7f\0"s, "12  \0"s);
  f.text(5, "acme supplies           z", "ACME SUPPLIES           Z");
  f.bytes(296, 'n', 'Y');
  f.amounts(vendor_amounts, {{1, inf}});
  return f;
}

Fixture operator_fixture() {
  Fixture f(OperatorRecord::size);
  // Digit and blank both pass the check, but no digit stands at the right edge, so the whole key
  // is wiped.
  f.text(0, "7 ", "  ");
  f.text(3, "                    ", "                    ");
  f.amounts(operator_amounts, {{1, std::nan("")}, {2, 0.002}, {105, -1e12}});
  return f;
}

// Returns an empty string when the bytes agree, and otherwise names one position instead of
// printing two records of up to 1962 bytes. The first argument must be at least as long as the
// second.
std::string first_difference(const Bytes& got, const Bytes& want) {
  for (std::size_t i = 0; i < want.size(); ++i)
    if (got[i] != want[i])
      return "first difference at " + std::to_string(i) + ": got " + std::to_string(got[i]) +
             ", want " + std::to_string(want[i]);
  return "";
}

TEST(RecordRules, MendEveryRuledFieldAndNothingElse) {
  struct Case {
    RecordType type;
    std::function<Fixture()> make;
  } cases[] = {
      {RecordType::Inventory, inventory_fixture},
      {RecordType::Customer, customer_fixture},
      {RecordType::Vendor, vendor_fixture},
      {RecordType::Operator, operator_fixture},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    Fixture f = c.make();
    // Works in place, and the comparison then covers the full buffer, including Vendor's bytes
    // after its last amount, which must keep their filler.
    apply_record_rules(c.type, f.damaged.data());
    EXPECT_EQ(first_difference(f.damaged, f.expected), "");
  }
}

TEST(RecordRules, TypedEntryPointsWorkOnTheRecordBuffer) {
  // The typed function must give the same result as the call by record type, so the Customer
  // fixture is used again.
  Fixture f = customer_fixture();
  CustomerRecord record;
  std::memcpy(record.bytes, f.damaged.data(), CustomerRecord::size);
  apply_customer_rules(record);
  EXPECT_EQ(first_difference(Bytes(record.bytes, record.bytes + CustomerRecord::size), f.expected),
            "");
  // The fixture gave the second amount 2 x 1.25, which is valid and must come through unchanged.
  EXPECT_EQ(record.amount(CustomerRecord::amount_2), 2.5);
  EXPECT_EQ(record.at(CustomerRecord::name)[0], 'M');
}

}  // namespace
