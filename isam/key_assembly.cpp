// Key assembly from key segments.
#include "isam/key_assembly.h"

#include "file/control_block.h"
#include "file/status_codes.h"
#include "file/system_services.h"
#include "isam/isam_tables.h"

namespace {

// The constructor fills collating_table during static initialization. A segment with flag 0x20
// assembled before that would translate each byte to zero.
struct IdentityTable {
  IdentityTable() {
    for (int b = 0; b < 256; ++b) collating_table[b] = static_cast<std::uint16_t>(b);
  }
};

}  // namespace

std::uint16_t collating_table[256];
static IdentityTable identity_table_setup;

std::uint8_t upper_case_byte(std::uint8_t byte) {
  // The test covers ASCII a to z alone, so 'a' (97) becomes 'A' (65) and bytes from 128 up pass
  // unchanged in any locale.
  if (byte >= 'a' && byte <= 'z') return static_cast<std::uint8_t>(byte - 32);
  return byte;
}

bool segment_mode_buildable(std::int16_t mode) {
  switch (mode & 0x0F) {
    case segment_copy:
    case segment_reverse:
    case segment_upper_case:
    case segment_serial:
    case segment_signed:
    case segment_float:
      return true;
    default:
      return false;
  }
}

namespace {

// Duplicate flag of the key's index member, from its control block.
bool key_has_duplicates(FileNumber key) {
  if (control_blocks == nullptr || key < 0 || key >= file_count) return false;
  return control_blocks[key].header_image.duplicate_flag != 0;
}

}  // namespace

void assemble_segment(const std::uint8_t* source, std::uint8_t* out, int n, std::int16_t mode) {
  // Held in a variable because the float case below may switch it; it is applied last, after
  // translation.
  bool invert = (mode & segment_invert_flag) != 0;
  switch (mode & 0x0F) {
    case segment_copy:
      for (int i = 0; i < n; ++i) out[i] = source[i];
      break;
    case segment_upper_case:
      for (int i = 0; i < n; ++i) out[i] = upper_case_byte(source[i]);
      break;
    case segment_reverse:
    case segment_serial:
    case segment_signed:
    case segment_float:
      // Least significant byte first becomes most significant first: 0x0102 stored as 02 01 comes
      // out as 01 02. Source and out must not overlap.
      for (int i = 0; i < n; ++i) out[n - 1 - i] = source[i];
      // Flipping the sign bit puts negatives below positives: in two bytes, -1 becomes 7F FF and 1
      // becomes 80 01.
      if (n > 0 && (mode & 0x0F) == segment_signed) out[0] ^= 0x80;
      if (n > 0 && (mode & 0x0F) == segment_float) {
        // A positive number gets its sign bit set; a negative one is complemented
        // whole (the inversion flag switched over), so that values sort in order.
        if ((out[0] & 0x80) == 0) {
          out[0] |= 0x80;
        } else {
          invert = !invert;
        }
      }
      break;
    default:
      fatal_error(fatal::bad_segment_mode);
  }
  if ((mode & segment_collate_flag) != 0) {
    for (int i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(collating_table[out[i]]);
  }
  if (invert) {
    for (int i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(~out[i]);
  }
}

std::uint16_t build_key(FileNumber key, const void* record, std::uint8_t* buffer,
                        RecordOffset record_offset) {
  if (!file_number_in_tables(key)) return 0;
  const auto* bytes = static_cast<const std::uint8_t*>(record);
  // Segment positions and lengths were checked at open against the record
  // length and the 64-byte key buffer; the bound here keeps a table that was
  // never checked from writing past the buffer.
  int total = 0;
  for (int s = 0; s < max_key_segments; ++s) {
    const KeySegment& segment = key_segments[key][s];
    if (segment.position == -1) break;
    int n = segment.length;
    // A segment that does not fit ends the key instead of failing it: with 60 bytes written, one
    // of length 8 is left out and the key stays at 60.
    if (segment.position < 0 || n < 0 || total + n > key_buffer_size) break;
    assemble_segment(bytes + segment.position, buffer + total, n, segment.mode);
    total += n;
  }
  // The null test stops before the record offset, which would otherwise keep a key of nothing but
  // fill bytes from counting as null.
  int null_test_length = total;
  // The offset makes equal keys distinct and, most significant byte first, orders them by record
  // position.
  if (key_has_duplicates(key) && total + 4 <= key_buffer_size) {
    put_u32_be(buffer + total, record_offset);
    total += 4;
  }
  if (null_key_flag[key] == 1) {
    bool all_fill = true;
    for (int i = 0; i < null_test_length; ++i) {
      if (buffer[i] != null_key_byte[key]) {
        all_fill = false;
        break;
      }
    }
    // A key with no segments also ends here when its null flag is 1, since there was no byte to
    // differ.
    if (all_fill) return 0;
  }
  return static_cast<std::uint16_t>(total);
}

void* transform_key_value(FileNumber key, void* buffer) {
  if (!file_number_in_tables(key)) return buffer;
  // The caller's value is treated as a small record: the key's shared segments are pointed into
  // it, build_key runs, and the saved segments go back. Nothing else may build this key in
  // between.
  KeySegment saved[max_key_segments];
  for (int s = 0; s < max_key_segments; ++s) saved[s] = key_segments[key][s];
  std::int16_t running = 0;
  for (int s = 0; s < max_key_segments; ++s) {
    KeySegment& segment = key_segments[key][s];
    if (segment.position == -1) break;
    // Segments of length 10 and 4 get positions 0 and 10, wherever they lie in the data record.
    segment.position = running;
    running = static_cast<std::int16_t>(running + segment.length);
    if ((segment.mode & 0x0F) == segment_value_copy) {
      segment.mode = static_cast<std::int16_t>(segment.mode & ~0x0F);
    } else if ((segment.mode & 0x0F) == segment_value_upper_case) {
      segment.mode = static_cast<std::int16_t>((segment.mode & ~0x0F) | segment_upper_case);
    }
  }
  std::uint8_t local[key_buffer_size] = {};
  std::uint16_t length = build_key(key, buffer, local, 0);
  for (int s = 0; s < max_key_segments; ++s) key_segments[key][s] = saved[s];
  // A null key has length 0, so the caller's bytes stay as they were. With duplicates the length
  // includes four zero offset bytes, for which the buffer needs room.
  copy_bytes(buffer, local, length);
  return buffer;
}
