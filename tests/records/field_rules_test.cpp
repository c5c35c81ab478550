// The field rules on single fields: amounts and their stored form, code
// fields in both modes, dates and flags.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "tools/common/field_amount.h"
#include "tools/common/field_code.h"
#include "tools/common/field_date.h"
#include "tools/common/field_flag.h"
#include "tools/common/record_kind.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::string printable(const Bytes& bytes) {
  std::string out;
  for (std::uint8_t c : bytes) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

double from_bits(std::uint64_t bits) { return std::bit_cast<double>(bits); }

TEST(RecordAmountRule, ValidAndInvalidValues) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double amount;
    int invalid;
  } cases[] = {
      {0.0, 0},     {-0.0, 0},   {0.005, 0},          {-0.005, 0},
      {1e11, 0},    {-1e11, 0},  {12.5, 0},           {-0.01, 0},
      {0.001, 1},   {-0.0049, 1}, {1e11 + 1, 1},      {-2e11, 1},
      {inf, 1},     {-inf, 1},   {std::nan(""), 1},   {-std::nan(""), 1},
      {from_bits(1), 1},                               // smallest denormal
      {from_bits(0x8000000000000001ULL), 1},           // and its negative
      {std::nextafter(0.005, 0.0), 1},  {std::nextafter(-0.005, 0.0), 1},
      {std::nextafter(1e11, inf), 1},   {std::nextafter(-1e11, -inf), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.amount);
    EXPECT_EQ(amount_is_invalid(c.amount), c.invalid);
  }
}

TEST(RecordAmountEncoding, LittleEndianBinary64AtAnyPosition) {
  struct Case {
    double value;
    Bytes stored;
  } cases[] = {
      {1.0, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F}},
      {-12.5, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x29, 0xC0}},
      {from_bits(0x0123456789ABCDEFULL), {0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    std::uint8_t buffer[11];
    std::fill(std::begin(buffer), std::end(buffer), 0x77);
    encode_amount(buffer + 3, c.value);  // deliberately unaligned
    EXPECT_EQ(Bytes(buffer + 3, buffer + 11), c.stored);
    EXPECT_EQ(Bytes(buffer, buffer + 3), Bytes(3, 0x77));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(decode_amount(c.stored.data())),
              std::bit_cast<std::uint64_t>(c.value));
  }
}

TEST(RecordAmountRule, ZeroingWalksTheListAndTouchesOnlyInvalidAmounts) {
  // Five amounts with a gap byte pattern between them; -0.0 is valid and must
  // keep its sign bit, invalid ones become +0.0.
  Bytes record(64, 0xA5);
  const std::uint16_t positions[] = {2, 11, 20, 29, 40};
  const double values[] = {std::nan(""), 7.25, -0.0, 0.001, 3.0};
  for (int i = 0; i < 5; ++i) encode_amount(record.data() + positions[i], values[i]);

  Bytes expected = record;
  encode_amount(expected.data() + 2, 0.0);
  encode_amount(expected.data() + 29, 0.0);

  const AmountScan scan = zero_invalid_amounts(record.data(), positions);
  EXPECT_EQ(scan.invalid_count, 2);
  EXPECT_EQ(scan.last_invalid_place, 4);
  EXPECT_EQ(record, expected);

  const AmountScan again = zero_invalid_amounts(record.data(), positions);
  EXPECT_EQ(again.invalid_count, 0);
  EXPECT_EQ(again.last_invalid_place, 0);
}

// The quick test looks at the amounts in pairs and the last one of an odd
// list alone: every troublesome value, in every place of lists of both
// parities, must give the answer of the rule on each amount.
// Every value at or next to an edge of the rule, on both sides of zero.
std::vector<double> troublesome_amounts() {
  const double inf = std::numeric_limits<double>::infinity();
  return {
      0.0, -0.0, 0.005, -0.005, 1e11, -1e11, 12.5, 0.001, -0.0049, inf, -inf,
      std::nan(""), -std::nan(""), from_bits(0x7FF0000000000001ULL), from_bits(1),
      from_bits(0x8000000000000001ULL), from_bits(0x000FFFFFFFFFFFFFULL),
      std::nextafter(0.005, 0.0), std::nextafter(-0.005, 0.0), std::nextafter(1e11, inf),
      std::nextafter(-1e11, -inf), std::numeric_limits<double>::min(), 0.01,
  };
}

TEST(RecordAmountRule, QuickTestAgreesWithTheRuleInEveryPlace) {
  const std::vector<double> values = troublesome_amounts();
  for (std::size_t count : {1u, 2u, 5u, 6u, 35u}) {
    std::vector<std::uint16_t> positions;
    for (std::size_t k = 0; k < count; ++k) positions.push_back(static_cast<std::uint16_t>(3 + 9 * k));
    for (std::size_t place = 0; place < count; ++place) {
      for (double value : values) {
        SCOPED_TRACE(testing::Message() << count << " amounts, place " << place << ", " << value);
        Bytes record(3 + 9 * count + 8, 0x00);
        for (std::uint16_t position : positions) encode_amount(record.data() + position, 1.5);
        encode_amount(record.data() + positions[place], value);
        EXPECT_EQ(any_invalid_amount(record.data(), positions), amount_is_invalid(value) == 1);
      }
    }
  }
}

// A list of both kinds of neighbours, amounts side by side and apart, odd
// in length, starting at an odd byte.
constexpr std::array<std::uint16_t, 7> mixed_amounts{3, 11, 30, 52, 60, 68, 90};

struct ListCase {
  const char* name;
  std::span<const std::uint16_t> positions;
  QuickAmountTest quick;
  std::size_t record_size;
};

// The unrolled test of a fixed list takes adjacent amounts with one load and
// the others one by one: in every place of every record type's list, and of
// a list that mixes both, it must give the rule's answer, and the zeroing
// led by it must change what the zeroing led by the plain test changes.
TEST(RecordAmountRule, UnrolledTestOfEachListAgreesWithTheRule) {
  const ListCase lists[] = {
      {"mixed", mixed_amounts, any_invalid_amount_in<mixed_amounts>, 100},
      {"Inventory", record_kind(RecordType::Inventory).amounts, record_kind(RecordType::Inventory).quick_amount_test,
       record_kind(RecordType::Inventory).buffer_size},
      {"Customer", record_kind(RecordType::Customer).amounts, record_kind(RecordType::Customer).quick_amount_test,
       record_kind(RecordType::Customer).buffer_size},
      {"Vendor", record_kind(RecordType::Vendor).amounts, record_kind(RecordType::Vendor).quick_amount_test,
       record_kind(RecordType::Vendor).buffer_size},
      {"Operator", record_kind(RecordType::Operator).amounts, record_kind(RecordType::Operator).quick_amount_test,
       record_kind(RecordType::Operator).buffer_size},
  };
  const std::vector<double> values = troublesome_amounts();
  for (const ListCase& list : lists) {
    ASSERT_NE(list.quick, nullptr) << list.name;
    Bytes sound(list.record_size, 0x00);
    for (std::uint16_t position : list.positions) encode_amount(sound.data() + position, 1.5);
    EXPECT_FALSE(list.quick(sound.data())) << list.name;
    for (std::size_t place = 0; place < list.positions.size(); ++place) {
      for (double value : values) {
        SCOPED_TRACE(testing::Message() << list.name << ", place " << place << ", " << value);
        Bytes record = sound;
        encode_amount(record.data() + list.positions[place], value);
        ASSERT_EQ(list.quick(record.data()), amount_is_invalid(value) == 1);
        Bytes plain = record;
        const AmountScan by_quick = zero_invalid_amounts(record.data(), list.positions, list.quick);
        const AmountScan by_plain = zero_invalid_amounts(plain.data(), list.positions);
        EXPECT_EQ(by_quick.invalid_count, by_plain.invalid_count);
        EXPECT_EQ(by_quick.last_invalid_place, by_plain.last_invalid_place);
        EXPECT_EQ(record, plain);
      }
    }
  }
}

// A code field is given as exactly `width` bytes; the test appends the NUL
// terminator and two guard bytes, so that a write past the terminator shows.
struct CodeCase {
  const char* what;
  bool digit_mode;
  bool repair;
  std::string field;
  int faulty;
  std::string after;
};

void run_code_cases(const std::vector<CodeCase>& cases) {
  const std::string tail("\0\xAA\xAA", 3);
  for (const CodeCase& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes buffer = bytes_of(c.field + tail);
    const auto width = static_cast<std::uint16_t>(c.field.size());
    EXPECT_EQ(check_code_field(c.digit_mode, buffer.data(), width, c.repair), c.faulty);
    EXPECT_EQ(printable(buffer), printable(bytes_of(c.after + tail)));
  }
}

// check_code_field answers plain numbers without the rules: over every field
// of up to five bytes from an alphabet of digits, blanks, a letter, a NUL and
// the bytes either side of the digits, it must give the rules' answer and
// leave the same bytes, terminator and guard included, in every mode.
TEST(RecordCodeFieldRule, QuickAnswerAgreesWithTheRules) {
  const std::uint8_t alphabet[] = {'0', '9', ' ', 'A', 0, '/', ':'};
  const std::size_t letters = sizeof alphabet;
  for (std::uint16_t width = 1; width <= 5; ++width) {
    std::size_t fields = 1;
    for (std::uint16_t k = 0; k < width; ++k) fields *= letters;
    for (std::size_t n = 0; n < fields; ++n) {
      Bytes field(width + 2u, 0xAA);
      field[width] = 0;
      for (std::size_t k = 0, rest = n; k < width; ++k, rest /= letters) field[k] = alphabet[rest % letters];
      for (bool digit_mode : {true, false}) {
        for (bool repair : {true, false}) {
          Bytes quick = field;
          Bytes by_rules = field;
          const int answer = check_code_field(digit_mode, quick.data(), width, repair);
          const int rules = check_code_field_by_rules(digit_mode, by_rules.data(), width, repair);
          if (answer != rules || quick != by_rules) {
            ADD_FAILURE() << "field \"" << printable(field) << "\" digit_mode " << digit_mode << " repair " << repair
                          << ": " << answer << " \"" << printable(quick) << "\", by the rules " << rules << " \""
                          << printable(by_rules) << "\"";
            return;
          }
        }
      }
    }
  }
}

TEST(RecordCodeFieldRule, DigitModeWithoutRepair) {
  using namespace std::string_literals;
  run_code_cases({
      {"right-aligned number is sound", true, false, "   123", 0, "   123"},
      {"trailing blanks leave no rightmost run", true, false, "123   ", 1, "      "},
      {"only the rightmost run of digits stays", true, false, "12 345", 0, "   345"},
      {"all blanks", true, false, "      ", 1, "      "},
      {"early NUL is faulty and untouched", true, false, "123\0zz"s, 1, "123\0zz"s},
      {"bytes before the first digit are not examined", true, false, "AB\x01\xFF" "12", 0,
       "    12"},
      {"letter after a digit stops the scan", true, false, "1A2345", 1, "1A2345"},
      {"full width of digits", true, false, "12345678901234567890", 0,
       "12345678901234567890"},
  });
}

TEST(RecordCodeFieldRule, DigitModeWithRepair) {
  using namespace std::string_literals;
  run_code_cases({
      {"letter after a digit becomes a blank, no rightmost step", true, true, "1A2345", 1,
       "1 2345"},
      {"every bad byte after the first digit is blanked", true, true, "9x8y7z", 1, "9 8 7 "},
      {"short field is padded with blanks", true, true, "123\0zz"s, 1, "123   "},
      {"empty field becomes blank", true, true, "\0\0\0\0"s, 1, "    "},
      {"sound field still keeps only the rightmost run", true, true, "ab12 5", 0, "     5"},
      {"trailing blank wipes a sound two-digit key", true, true, "7 ", 1, "  "},
  });
}

TEST(RecordCodeFieldRule, TextMode) {
  using namespace std::string_literals;
  run_code_cases({
      {"no repair: lower case is left alone", false, false, "Joe's cafe", 0, "Joe's cafe"},
      {"no repair: control byte is faulty, field untouched", false, false, "ab\tcd", 1,
       "ab\tcd"},
      {"repair: tab and 0xE9 become blanks, letters raised", false, true, "ca\tf\xE9 bar", 1,
       "CA F  BAR"},
      {"repair: 0x20 and 0x7F are printable, 0x1F and 0x80 are not", false, true,
       " \x7F\x1F\x80z", 1, " \x7F  Z"},
      {"repair: sound text is only raised", false, true, "main st 12", 0, "MAIN ST 12"},
      {"repair: blanks only stay blank and are faulty", false, true, "     ", 1, "     "},
      {"repair: short text is padded", false, true, "ab\0\x01x"s, 1, "AB   "},
      {"digits in text mode are not reduced to a run", false, true, "12 345", 0, "12 345"},
  });
}

TEST(RecordDateRule, KeepsClearsOrLeavesEmpty) {
  using namespace std::string_literals;
  const std::string cleared(9, '\0');
  struct Case {
    std::string date;  // nine bytes
    std::string after;
  } cases[] = {
      {"12/31/93\0"s, "12/31/93\0"s},
      {"01-01-01\0"s, "01-01-01\0"s},  // separators are not looked at
      {"19/39/93\0"s, "19/39/93\0"s},  // passes the character test
      {"00/15/93\0"s, cleared},
      {"12/00/93\0"s, cleared},
      {"12/31/00\0"s, cleared},
      {"2x/01/93\0"s, cleared},
      {"20/01/93\0"s, cleared},
      {"1 /01/93\0"s, cleared},
      {"12/41/93\0"s, cleared},
      {"12/3x/93\0"s, cleared},
      {"12/31/9x\0"s, cleared},
      {"12/31/x9\0"s, cleared},
      {"\0" "2/31/9xx"s, "\0" "2/31/9xx"s},  // empty date: rest not touched
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(printable(bytes_of(c.date)));
    Bytes buffer = bytes_of(c.date + "\xAA");
    check_date_field(buffer.data());
    EXPECT_EQ(printable(buffer), printable(bytes_of(c.after + "\xAA")));
  }
}

TEST(RecordFlagRules, InventoryDefaultsToNoCustomerAndVendorToYes) {
  struct Case {
    std::uint8_t flag;
    std::uint8_t inventory;
    std::uint8_t customer_vendor;
  } cases[] = {
      {'Y', 'Y', 'Y'}, {'N', 'N', 'N'}, {0, 'N', 'N'},   {1, 'Y', 'Y'},
      {'y', 'N', 'Y'}, {'n', 'N', 'Y'}, {' ', 'N', 'Y'}, {0xFF, 'N', 'Y'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.flag));
    std::uint8_t inventory = c.flag;
    apply_inventory_flag_rule(inventory);
    EXPECT_EQ(inventory, c.inventory);
    std::uint8_t customer = c.flag;
    apply_customer_vendor_flag_rule(customer);
    EXPECT_EQ(customer, c.customer_vendor);
  }
}

}  // namespace
