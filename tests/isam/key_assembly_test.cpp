// Keys built from records: every segment mode with both flags, the duplicate
// suffix and the null-key test; transform_key_value and upper_case_byte.
#include <gtest/gtest.h>


#include <cstring>
#include <vector>

#include "file/control_block.h"
#include "isam/isam_tables.h"
#include "isam/key_assembly.h"
#include "tests/support/test_support.h"

namespace {

// No index file is opened for this key: the tests fill its places in the global tables themselves,
// and build_key works from those.
constexpr FileNumber assembled_key = 4;

// A key description, a record and the outcome. For a null key, length is 0 while expected still
// lists bytes, because build_key leaves the assembled key in the buffer even then.
struct AssemblyCase {
  const char* name;
  std::vector<KeySegment> segments;
  bool duplicates;
  std::int16_t null_flag;
  std::uint8_t fill;
  Bytes record;
  RecordOffset offset;
  Bytes expected;       // the key bytes written
  std::uint16_t length;  // what build_key returns
};

class KeyAssembly : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(file_layer_init(3, 10, 1), 0); }
  void TearDown() override {
    // The segment and null-flag tables are global, so a description left here would carry over
    // into the next test.
    for (KeySegment& s : key_segments[assembled_key]) s = KeySegment{};
    null_key_flag[assembled_key] = 0;
    file_layer_release();
  }
  void describe(const AssemblyCase& c) {
    // Writes every slot, with an empty segment past the end of the list, so a case with few
    // segments cannot pick up the tail of a longer one before it.
    for (int s = 0; s < max_key_segments; ++s) {
      key_segments[assembled_key][s] = s < static_cast<int>(c.segments.size()) ? c.segments[static_cast<std::size_t>(s)]
                                                                      : KeySegment{};
    }
    control_blocks[assembled_key].header_image.duplicate_flag = c.duplicates ? 1 : 0;
    null_key_flag[assembled_key] = c.null_flag;
    null_key_byte[assembled_key] = c.fill;
  }
};

// Lays the value out low byte first whatever the host's own order. 1.0 has the bits
// 0x3FF0000000000000 and gives six zeros, then 0xF0 and 0x3F.
Bytes float_bytes(double value) {
  Bytes b(8);
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, 8);
  for (int i = 0; i < 8; ++i) b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bits >> (8 * i));
  return b;
}

// The low four bits of a mode choose the transform; 0x10 asks for descending order and 0x20 for
// the collating table. 0x40 changes nothing, so 0x41 reverses just as 1 does.
TEST_F(KeyAssembly, EveryModeAndFlag) {
  // Signed 1 is stored as 01 00, reversed to 00 01, and its sign bit flipped to give 80 01;
  // descending complements that to 7F FE. A negative float has all its bits complemented instead,
  // so -1.0 goes from BF F0 to 40 0F and sorts below 1.0 at BF F0. Offset 300 is 0x12C, appended
  // high byte first as 00 00 01 2C.
  const std::vector<AssemblyCase> cases = {
      {"copy", {{0, 3, 0}}, false, 0, 0, {'a', 'b', 'c'}, 0, {'a', 'b', 'c'}, 3},
      {"upper case", {{0, 4, 2}}, false, 0, 0, {'a', 'b', 'z', 0xE1}, 0, {'A', 'B', 'Z', 0xE1}, 4},
      {"upper case leaves the bytes around the letters", {{0, 3, 2}}, false, 0, 0, {'`', '{', 'M'}, 0,
       {'`', '{', 'M'}, 3},
      {"reverse", {{0, 2, 1}}, false, 0, 0, {0x34, 0x12}, 0, {0x12, 0x34}, 2},
      {"serial reverses too", {{0, 4, 3}}, false, 0, 0, {1, 2, 3, 4}, 0, {4, 3, 2, 1}, 4},
      {"signed -1", {{0, 2, 8}}, false, 0, 0, {0xFF, 0xFF}, 0, {0x7F, 0xFF}, 2},
      {"signed 1", {{0, 2, 8}}, false, 0, 0, {0x01, 0x00}, 0, {0x80, 0x01}, 2},
      {"float 1.0", {{0, 8, 9}}, false, 0, 0, float_bytes(1.0), 0,
       {0xBF, 0xF0, 0, 0, 0, 0, 0, 0}, 8},
      {"float -1.0", {{0, 8, 9}}, false, 0, 0, float_bytes(-1.0), 0,
       {0x40, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 8},
      {"descending float complements positives only", {{0, 8, 9 | 0x10}}, false, 0, 0, float_bytes(-1.0), 0,
       {0xBF, 0xF0, 0, 0, 0, 0, 0, 0}, 8},
      {"descending copy", {{0, 1, 0x10}}, false, 0, 0, {'A'}, 0, {0xBE}, 1},
      {"descending signed", {{0, 2, 8 | 0x10}}, false, 0, 0, {0x01, 0x00}, 0, {0x7F, 0xFE}, 2},
      {"collating flag with the identity table", {{0, 2, 0x20}}, false, 0, 0, {'x', 'y'}, 0, {'x', 'y'}, 2},
      {"higher mode bits ignored", {{0, 2, 0x41}}, false, 0, 0, {1, 2}, 0, {2, 1}, 2},
      {"segments in order, from anywhere in the record", {{3, 2, 0}, {0, 2, 1}}, false, 0, 0, {1, 2, 0, 'q', 'r'}, 0,
       {'q', 'r', 2, 1}, 4},
      {"duplicates suffix", {{0, 2, 0}}, true, 0, 0, {'a', 'b'}, 300, {'a', 'b', 0, 0, 1, 0x2C}, 6},
      {"null key of blanks", {{0, 3, 0}}, false, 1, 32, {' ', ' ', ' '}, 0, {' ', ' ', ' '}, 0},
      {"one non-blank is no null key", {{0, 3, 0}}, false, 1, 32, {' ', 'x', ' '}, 0, {' ', 'x', ' '}, 3},
      {"null test on transformed bytes", {{0, 2, 2}}, false, 1, 'A', {'a', 'a'}, 0, {'A', 'A'}, 0},
      {"null test ignores the offset", {{0, 2, 0}}, true, 1, 0, {0, 0}, 0x01020304, {0, 0, 1, 2, 3, 4}, 0},
      {"null flag other than 1 stores the key", {{0, 2, 0}}, false, 2, 32, {' ', ' '}, 0, {' ', ' '}, 2},
      {"no segments with the null flag is always null", {}, false, 1, 32, {}, 0, {}, 0},
  };
  for (const AssemblyCase& c : cases) {
    SCOPED_TRACE(c.name);
    describe(c);
    std::uint8_t buffer[key_buffer_size];
    // The filler makes a write beyond the key visible: the byte right after the expected ones must
    // still be 0xEE, which for a key without segments is the very first.
    std::memset(buffer, 0xEE, sizeof buffer);
    Bytes record = c.record;
    // Gives the case with an empty record some bytes to point at, and keeps the segments of all
    // cases inside the array.
    record.resize(16, 0);
    EXPECT_EQ(build_key(assembled_key, record.data(), buffer, c.offset), c.length);
    EXPECT_EQ(Bytes(buffer, buffer + c.expected.size()), c.expected);
    EXPECT_EQ(buffer[c.expected.size()], 0xEE) << "wrote past the key";
  }
}

// Keys are compared as unsigned bytes. Stored low byte first, -1 (FF FF) would sort after 1 (01
// 00); encoded as 7F FF and 80 01 they fall in the right order.
TEST_F(KeyAssembly, OrderOfEncodedValuesFollowsTheValues) {
  describe({"signed", {{0, 2, 8}}, false, 0, 0, {}, 0, {}, 0});
  std::uint8_t minus[key_buffer_size];
  std::uint8_t plus[key_buffer_size];
  Bytes a = {0xFF, 0xFF};
  Bytes b = {0x01, 0x00};
  build_key(assembled_key, a.data(), minus, 0);
  build_key(assembled_key, b.data(), plus, 0);
  EXPECT_LT(std::memcmp(minus, plus, 2), 0);
  describe({"float", {{0, 8, 9}}, false, 0, 0, {}, 0, {}, 0});
  // Keep this list ascending, since each value is compared only with the one before it. It crosses
  // zero because negative and positive values are encoded by different rules.
  const double values[] = {-1e9, -2.5, -1.0, -0.25, 0.0, 0.5, 1.0, 3.0, 1e9};
  Bytes previous;
  for (double v : values) {
    Bytes f = float_bytes(v);
    std::uint8_t k[key_buffer_size];
    build_key(assembled_key, f.data(), k, 0);
    Bytes now(k, k + 8);
    if (!previous.empty()) {
      EXPECT_LT(previous, now) << v;
    }
    previous = now;
  }
}

TEST_F(KeyAssembly, SegmentModesNotMadeForRecordsEndTheProgram) {
  // Modes 4 and 5 are refused only when a key is built from a record; the next test uses both
  // through transform_key_value. Since the exit code is 0, the message is what identifies the
  // fatal error.
  for (std::int16_t mode : {4, 5, 7, 10, 15}) {
    describe({"bad", {{0, 2, mode}}, false, 0, 0, {}, 0, {}, 0});
    Bytes record(4, 'a');
    std::uint8_t buffer[key_buffer_size];
    // The message goes to standard output; send it where the death test looks.
    EXPECT_EXIT((dup2(2, 1), build_key(assembled_key, record.data(), buffer, 0)), ::testing::ExitedWithCode(0),
                "ISAM fatal error #226\\.")
        << mode;
  }
}

TEST_F(KeyAssembly, TransformKeyValueWorksOnPackedValuesAndRestoresTheSegments) {
  // The record holds the fields far apart; the value packs them together.
  describe({"value", {{10, 2, 5}, {20, 2, 1 | 0x10}, {30, 1, 4}}, true, 0, 0, {}, 0, {}, 0});
  // Lengths 2, 2 and 1 pack the fields into bytes 0 to 4. Bytes 5 to 8 are room for the offset
  // suffix, and 0x77 guards the byte after it.
  std::uint8_t value[16] = {'a', 'b', 0x34, 0x12, 'z', 0x55, 0x55, 0x55, 0x55, 0x77};
  EXPECT_EQ(transform_key_value(assembled_key, value), value);
  // 34 12 is reversed to 12 34 and complemented to ED CB. The suffix is overwritten with zeros,
  // which sort no later than the offset of any stored duplicate.
  const std::uint8_t expected[] = {'A', 'B', 0xED, 0xCB, 'z', 0, 0, 0, 0};
  EXPECT_EQ(Bytes(value, value + 9), Bytes(expected, expected + 9));
  EXPECT_EQ(value[9], 0x77);
  // The table must again hold the positions in the record; with packed positions left behind, the
  // next build_key would take its bytes from the wrong places.
  EXPECT_EQ(key_segments[assembled_key][0].position, 10);
  EXPECT_EQ(key_segments[assembled_key][0].mode, 5);
  EXPECT_EQ(key_segments[assembled_key][1].position, 20);
  EXPECT_EQ(key_segments[assembled_key][2].mode, 4);
  EXPECT_EQ(key_segments[assembled_key][3].position, -1);

  // A null value is left as it was.
  describe({"null", {{10, 2, 4}}, false, 1, 32, {}, 0, {}, 0});
  // Two blanks fill the 2-byte segment and make the value null; the 9s lie beyond it and show that
  // nothing is written there.
  std::uint8_t blanks[4] = {' ', ' ', 9, 9};
  transform_key_value(assembled_key, blanks);
  EXPECT_EQ(Bytes(blanks, blanks + 4), (Bytes{' ', ' ', 9, 9}));
}

TEST(UpperCaseByte, OnlyAsciiLowerCaseLetters) {
  // The counter is an int because a std::uint8_t would wrap from 255 to 0 and never end the loop.
  for (int b = 0; b < 256; ++b) {
    std::uint8_t expected = (b >= 'a' && b <= 'z') ? static_cast<std::uint8_t>(b - 32) : static_cast<std::uint8_t>(b);
    EXPECT_EQ(upper_case_byte(static_cast<std::uint8_t>(b)), expected) << b;
  }
}

}  // namespace
