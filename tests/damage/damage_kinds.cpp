// The kinds of damage the fuzz cases apply: header fields of data and index
// files and of index members, the fields, child pointers and keys of index
// nodes, truncation, released-slot chains with cycles, records that turn into
// released slots, changed tokens of ZK$.P, and stray bytes anywhere.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sstream>

#include "file/file_header.h"
#include "file/types.h"
#include "tests/damage/database_image.h"

namespace {

// One header field: its name for the report, its byte offset from the start of the header and its
// width. Offsets are relative, so the same entry serves any index member once that member's header
// position is added.
struct Field {
  const char* name;
  std::uint32_t at;
  int width;  // 1, 2 or 4 bytes
};

// An entry listed twice is drawn twice as often, since pick gives each row the same chance:
// record_length comes up in 2 of 17 draws, serial_counter in 1 of 17.
const std::vector<Field> data_header_fields = {
    {"format_word", 0, 2},         {"node_length", 2, 2},     {"record_length", 4, 2},
    {"record_length", 4, 2},       {"extension_size", 6, 2},  {"file_mode", 8, 2},
    {"file_type", 10, 2},          {"update_flag", 16, 1},    {"entry_count", 20, 4},
    {"deleted_chain_head", 24, 4}, {"deleted_chain_head", 24, 4}, {"last_used_byte", 28, 4},
    {"last_used_byte", 28, 4},     {"physical_end", 32, 4},   {"physical_end", 32, 4},
    {"serial_counter", 36, 4},     {"member_count", 60, 2},
};

// Offsets count from the member's own header, not from the start of the file; damage_index_header
// adds the member's position. Repeated rows raise a field's odds here too.
const std::vector<Field> index_header_fields = {
    {"node_length", 2, 2},       {"node_length", 2, 2},       {"file_type", 10, 2},
    {"update_flag", 16, 1},      {"key_type", 17, 1},         {"duplicate_flag", 18, 1},
    {"entry_count", 20, 4},      {"last_used_byte", 28, 4},   {"last_used_byte", 28, 4},
    {"physical_end", 32, 4},     {"root_node", 40, 4},        {"root_node", 40, 4},
    {"leaf_byte_limit", 50, 2},  {"branch_byte_limit", 52, 2}, {"leaf_key_limit", 54, 2},
    {"branch_key_limit", 56, 2}, {"key_length", 58, 2},       {"key_length", 58, 2},
    {"member_count", 60, 2},     {"member_number", 62, 2},    {"extension_size", 6, 2},
};

// Returns 0 for a field that does not lie wholly inside the file, so a caller cannot tell a
// missing field from a stored zero.
std::uint32_t get_field(const Bytes& b, std::uint32_t at, int width) {
  if (at + width > b.size()) return 0;
  if (width == 1) return b[at];
  if (width == 2) return get_u16(b.data() + at);
  return get_u32(b.data() + at);
}

// Mirrors get_field: a field that would reach past the end is left unwritten, and the file never
// grows. The value is cut to the low bytes that fit the width.
void put_field(Bytes& b, std::uint32_t at, int width, std::uint32_t v) {
  if (at + width > b.size()) return;
  if (width == 1)
    b[at] = static_cast<std::uint8_t>(v);
  else if (width == 2)
    put_u16(b.data() + at, static_cast<std::uint16_t>(v));
  else
    put_u32(b.data() + at, v);
}

// A value for a field of the width: the edges of its range, near the value
// it had, multiples of the unit the file is made of, the file's real size and
// beyond, or anything.
std::uint32_t pick_value(Rng& rng, int width, std::uint32_t original, std::uint32_t unit,
                         std::uint32_t file_size) {
  const std::uint32_t mask = width == 1 ? 0xFFu : width == 2 ? 0xFFFFu : 0xFFFFFFFFu;
  const std::uint32_t top = mask >> 1;  // largest positive signed value
  // A unit of 0 comes from a header with no usable length; 1 keeps the division in case 11
  // defined.
  if (unit == 0) unit = 1;
  std::uint32_t v = 0;
  // For a 2-byte field, mask is 65535, top is 32767 and top + 1 is 32768, which a signed reader
  // sees as -32768.
  switch (rng.below(16)) {
    case 0: v = 0; break;
    case 1: v = 1; break;
    case 2: v = mask; break;
    case 3: v = top; break;
    case 4: v = top + 1; break;
    case 5: v = original + 1; break;
    case 6: v = original - 1; break;
    case 7: v = original * 2; break;
    case 8: v = original / 2; break;
    case 9: v = original + unit; break;
    case 10: v = original - unit; break;
    // Reaches up to two units behind the end: with unit 128 and a file of 1024 bytes, below(11)
    // gives 0 to 10, so the value runs from 0 to 1280.
    case 11: v = unit * rng.below(file_size / unit + 3); break;
    case 12: v = file_size + rng.below(3); break;
    case 13: v = top - rng.below(4096); break;
    case 14: v = rng.below(200); break;
    default: v = static_cast<std::uint32_t>(rng.next()); break;
  }
  // The sums above may wrap in 32 bits. The mask brings them back to the width, so original 0
  // minus 1 in a 2-byte field becomes 65535.
  return v & mask;
}

// Offsets count from the start of the file and values are printed as unsigned decimals, so a
// 2-byte -1 shows as 65535.
std::string describe(const std::string& file, const std::string& where, std::uint32_t at,
                     std::uint32_t from, std::uint32_t to) {
  std::ostringstream s;
  s << file << " " << where << " (byte " << at << ") " << from << " -> " << to;
  return s.str();
}

// Both length readers give 0 for a file too short to hold the field, and their callers take 0 to
// mean that no length is known.
std::uint16_t record_length_of(const Bytes& b) { return b.size() >= 64 ? get_u16(b.data() + 4) : 0; }
std::uint16_t node_length_of(const Bytes& b) { return b.size() >= 64 ? get_u16(b.data() + 2) : 0; }

// The first record slot: the smallest multiple of the record length not below 128.
std::uint32_t first_slot(std::uint16_t record_length) {
  if (record_length == 0) return 128;
  // Rounds up: length 100 gives 227 / 100 * 100 = 200, and length 64 gives 191 / 64 * 64 = 128. A
  // length of 0 must be caught before this division.
  return (128 + record_length - 1) / record_length * record_length;
}

std::string damage_data_header(DatabaseImage& image, Rng& rng) {
  // pick needs a non-empty list. The list is built anew on each call, so a file whose type or
  // format word was changed by earlier damage is no longer offered.
  if (image.data_files().empty()) return "no data file left";
  FileImage& f = *rng.pick(image.data_files());
  const Field& field = rng.pick(data_header_fields);
  std::uint32_t before = get_field(f.bytes, field.at, field.width);
  // The record length serves as the unit and is read before put_field runs, so the choice rests on
  // the old header even when record_length itself is the field being changed.
  std::uint32_t after = pick_value(rng, field.width, before, record_length_of(f.bytes),
                                   static_cast<std::uint32_t>(f.bytes.size()));
  put_field(f.bytes, field.at, field.width, after);
  return describe(f.name, std::string("header ") + field.name, field.at, before, after);
}

std::string damage_index_header(DatabaseImage& image, Rng& rng) {
  if (image.index_files().empty()) return "no index file left";
  FileImage& f = *rng.pick(image.index_files());
  // member_count counts the members behind the first.
  std::int16_t further = get_i16(f.bytes.data() + 60);
  // With 3 further members the draw is 0 to 3, where 0 is the header at the start of the file. A
  // count outside 1 to 30 falls back to that first header.
  std::uint32_t member = further > 0 && further < 31 ? rng.below(static_cast<std::uint32_t>(further) + 1) : 0;
  const Field& field = rng.pick(index_header_fields);
  const std::uint32_t at = member * file_header_size + field.at;
  std::uint32_t before = get_field(f.bytes, at, field.width);
  std::uint32_t after = pick_value(rng, field.width, before, node_length_of(f.bytes),
                                   static_cast<std::uint32_t>(f.bytes.size()));
  put_field(f.bytes, at, field.width, after);
  return describe(f.name, "member " + std::to_string(member) + " header " + field.name, at,
                  before, after);
}

// Node positions of the file: node_length apart, from the first multiple of
// node_length behind the member headers up to the end of the file.
std::vector<std::uint32_t> node_positions(const Bytes& b) {
  std::vector<std::uint32_t> positions;
  const std::uint16_t length = node_length_of(b);
  // Also catches the 0 that node_length_of gives for a short file. Past this check the division
  // below is defined, byte 60 can be read, and each node is long enough for its 14 header bytes.
  if (length < 64) return positions;
  std::int16_t further = get_i16(b.data() + 60);
  if (further < 0 || further > 30) further = 0;
  // Rounds the end of the member headers up to a node boundary: headers ending at 700 with nodes
  // of 512 bytes give 1211 / 512 * 512 = 1024.
  std::uint32_t p = (static_cast<std::uint32_t>(further + 1) * file_header_size + length - 1) / length * length;
  // Nodes in the used area; the space behind it is not part of any tree.
  std::uint64_t end = std::min<std::uint64_t>(b.size(), static_cast<std::uint64_t>(get_u32(b.data() + 28)) + 1);
  for (; p + length <= end; p += length) positions.push_back(p);
  return positions;
}

std::string damage_node(DatabaseImage& image, Rng& rng) {
  if (image.index_files().empty()) return "no index file left";
  FileImage& f = *rng.pick(image.index_files());
  std::vector<std::uint32_t> nodes = node_positions(f.bytes);
  if (nodes.empty()) return f.name + ": no node to damage";
  const std::uint32_t node = rng.pick(nodes);
  const std::uint16_t length = node_length_of(f.bytes);
  const std::uint32_t size = static_cast<std::uint32_t>(f.bytes.size());
  Bytes& b = f.bytes;
  // The fixed offsets up to node + 13 can be read without further checks, because node_positions
  // lists only nodes that lie wholly inside the file.
  const std::int16_t key_count = get_i16(b.data() + node + 8);
  const bool leaf = b[node + 12] == 1;
  const std::uint8_t member = b[node + 13];
  // Entry size from the member's header.
  std::uint32_t entry = 0;
  // The member number comes from the node and may be damaged, so its header must lie inside the
  // file before it is read. A key length of 10 gives entries of 14 bytes, or of 10 in a leaf of a
  // member with duplicates. When nothing fits, entry stays 0, meaning unknown.
  if (member < 31 && (member + 1u) * file_header_size <= size) {
    const std::uint8_t* h = b.data() + member * file_header_size;
    std::int16_t key_length = get_i16(h + 58);
    bool duplicates = h[18] != 0;
    if (key_length > 0 && key_length <= 64)
      entry = static_cast<std::uint32_t>(key_length) + (leaf && duplicates ? 0 : 4);
  }
  const std::string where = "node " + std::to_string(node);
  // Chooses the target for links and pointers: a real node, this node itself for a cycle, a place
  // inside a node, a place at or behind the end of the file, 0, or an arbitrary value.
  auto node_position = [&]() -> std::uint32_t {
    switch (rng.below(6)) {
      case 0: return rng.pick(nodes);
      case 1: return node;
      // The added offset is 1 to length - 1, so the result never falls on the start of a node.
      case 2: return rng.pick(nodes) + 1 + rng.below(length - 1);
      case 3: return size + length * rng.below(3);
      case 4: return 0;
      default: return pick_value(rng, 4, node, length, size);
    }
  };
  switch (rng.below(9)) {
    case 0:
    case 1: {
      // The node starts with two 4-byte links, the right one at offset 0 and the left one at
      // offset 4.
      std::uint32_t at = node + (rng.chance(50) ? 0 : 4);
      std::uint32_t before = get_u32(b.data() + at), after = node_position();
      put_u32(b.data() + at, after);
      return describe(f.name, where + (at == node ? " right link" : " left link"), at, before, after);
    }
    case 2: {
      std::uint32_t before = get_u16(b.data() + node + 8);
      // With unit 1 and the node length in place of the file size, the values that depend on size
      // land around the number of bytes in one node, more keys than it can hold.
      std::uint32_t after = pick_value(rng, 2, before, 1, length);
      put_u16(b.data() + node + 8, static_cast<std::uint16_t>(after));
      return describe(f.name, where + " key_count", node + 8, before, after);
    }
    case 3: {
      std::uint32_t before = get_u16(b.data() + node + 10);
      // The entry size as unit makes some results whole entries more or less than before. An
      // unknown size of 0 becomes 1 inside pick_value.
      std::uint32_t after = pick_value(rng, 2, before, entry, length);
      put_u16(b.data() + node + 10, static_cast<std::uint16_t>(after));
      return describe(f.name, where + " bytes_used", node + 10, before, after);
    }
    case 4: {
      // Count and bytes that agree with each other but not with the keys.
      if (entry == 0) return f.name + " " + where + ": entry size unknown";
      // The count may exceed what fits: with nodes of 512 bytes and entries of 14 the draw is 0 to
      // 38, and 38 * 14 = 532 bytes is more than the whole node.
      std::uint32_t count = rng.below(length / entry + 3);
      put_u16(b.data() + node + 8, static_cast<std::uint16_t>(count));
      put_u16(b.data() + node + 10, static_cast<std::uint16_t>(count * entry));
      return describe(f.name, where + " key_count with matching bytes_used", node + 8,
                      static_cast<std::uint32_t>(key_count), count);
    }
    case 5: {
      std::uint32_t at = node + 12 + rng.below(2);
      std::uint32_t before = b[at];
      // pick returns a reference into this temporary vector, which lives only to the end of the
      // statement; the value has to be copied here, not bound to a reference.
      std::uint32_t after = rng.pick(std::vector<std::uint32_t>{0, 1, 2, 0xFF, rng.below(256)});
      b[at] = static_cast<std::uint8_t>(after);
      return describe(f.name, where + (at == node + 12 ? " leaf flag" : " member number"), at, before, after);
    }
    case 6: {
      // A child pointer (or a leaf's record offset).
      if (entry == 0 || (leaf && entry == static_cast<std::uint32_t>(get_i16(b.data() + 58))))
        return f.name + " " + where + ": no pointers";
      // A count of zero or below still allows the first slot, so an empty node can be hit as well.
      std::uint32_t slots = key_count > 0 ? static_cast<std::uint32_t>(key_count) : 1;
      // Entries start behind the 14 header bytes and the 4-byte pointer comes first in each: with
      // entries of 14 bytes, the third pointer is at node + 14 + 28 = node + 42.
      std::uint32_t at = node + 14 + entry * rng.below(slots);
      // key_count is taken from the node and may claim more entries than fit, so the position is
      // checked before four bytes are read and written there.
      if (at + 4 > node + length) return f.name + " " + where + ": pointer outside the node";
      std::uint32_t before = get_u32(b.data() + at), after = node_position();
      put_u32(b.data() + at, after);
      return describe(f.name, where + (leaf ? " record offset" : " child pointer"), at, before, after);
    }
    default: {
      // Key bytes: scrambled, or set to the lowest or the highest byte.
      std::uint32_t used = entry != 0 && key_count > 0 ? entry * static_cast<std::uint32_t>(key_count) : length - 14u;
      // Keeps the start inside the node's entry area when count times entry size claims more than
      // the space behind the 14 header bytes.
      if (used > length - 14u) used = length - 14u;
      std::uint32_t at = node + 14 + rng.below(used);
      std::uint32_t n = 1 + rng.below(6);
      int style = static_cast<int>(rng.below(3));
      // Stops at the end of the node, so a run that starts near it does not spill into the next
      // one.
      for (std::uint32_t i = 0; i < n && at + i < node + length; ++i)
        b[at + i] = style == 0 ? 0x00 : style == 1 ? 0xFF : static_cast<std::uint8_t>(rng.next());
      return f.name + " " + where + " key bytes at " + std::to_string(at) + " x" + std::to_string(n) +
             (style == 0 ? " set to 0x00" : style == 1 ? " set to 0xFF" : " random");
    }
  }
}

std::string damage_truncate(DatabaseImage& image, Rng& rng) {
  FileImage& f = image.files[rng.below(image.files.size())];
  const std::uint32_t size = static_cast<std::uint32_t>(f.bytes.size());
  // The unit for whole-slot cuts is the larger of the two header lengths, and at least 1 so that
  // size / unit is defined. The parameter file is text without such a header, so it is cut by
  // single bytes.
  const std::uint32_t unit = f.name == "ZK$.P" ? 1 : std::max<std::uint32_t>(1, std::max(record_length_of(f.bytes), node_length_of(f.bytes)));
  std::uint32_t length = 0;
  switch (rng.below(7)) {
    case 0: length = 0; break;
    case 1: length = rng.below(64); break;
    case 2: length = 64 + rng.below(64); break;
    case 3: length = size / 2; break;
    case 4: length = size - 1 - rng.below(8); break;
    case 5: length = unit * (1 + rng.below(size / unit)); break;
    default: length = rng.below(size); break;
  }
  // Catches results above the size, since resize would then extend the file. A file of 3 bytes
  // with a draw of 5 in case 4 gives 3 - 1 - 5, which wraps to a huge number and is capped to 3,
  // so nothing is cut.
  if (length > size) length = size;
  f.bytes.resize(length);
  return f.name + " truncated " + std::to_string(size) + " -> " + std::to_string(length);
}

// Slots of the released chain, followed from the head while they stay inside
// the file and are marked; at most 200.
std::vector<std::uint32_t> chain_slots(const Bytes& b) {
  std::vector<std::uint32_t> slots;
  std::uint32_t slot = get_u32(b.data() + 24);
  // A released slot needs 5 bytes, the 0xFF mark and a 4-byte link. The sum is made in 64 bits so
  // that a link near the 32-bit limit cannot wrap past the check. The limit of 200 ends the walk
  // when earlier damage has already made a cycle; slots then repeat in the list.
  while (slot != 0 && std::uint64_t{slot} + 5 <= b.size() && b[slot] == 0xFF && slots.size() < 200) {
    slots.push_back(slot);
    slot = get_u32(b.data() + slot + 1);
  }
  return slots;
}

std::vector<std::uint32_t> active_slots(const Bytes& b) {
  std::vector<std::uint32_t> slots;
  const std::uint16_t length = record_length_of(b);
  // A step of 0 would never advance the loop below.
  if (length == 0) return slots;
  std::uint32_t end = get_u32(b.data() + 28);
  // The stored value may itself be damaged, so the file's real size bounds the reads.
  if (end > b.size()) end = static_cast<std::uint32_t>(b.size());
  for (std::uint32_t p = first_slot(length); p + length <= end; p += length)
    if (b[p] != 0xFF) slots.push_back(p);
  return slots;
}

std::string damage_chain(DatabaseImage& image, Rng& rng) {
  if (image.data_files().empty()) return "no data file left";
  FileImage& f = *rng.pick(image.data_files());
  Bytes& b = f.bytes;
  std::vector<std::uint32_t> chain = chain_slots(b);
  std::vector<std::uint32_t> active = active_slots(b);
  const std::uint16_t length = record_length_of(b);
  // A case that lacks the slots it needs falls through to the next, and the default needs none, so
  // each draw leads to a write. With an empty chain, draws 0 and 1 both end up in case 2 if there
  // is an active record.
  switch (rng.below(5)) {
    case 0:
      if (!chain.empty()) {
        // The last slot leads back to the head.
        put_u32(b.data() + chain.back() + 1, chain.front());
        return f.name + " released chain: slot " + std::to_string(chain.back()) + " leads back to the head " +
               std::to_string(chain.front());
      }
      [[fallthrough]];
    case 1:
      if (!chain.empty()) {
        std::uint32_t slot = rng.pick(chain);
        put_u32(b.data() + slot + 1, slot);
        return f.name + " released chain: slot " + std::to_string(slot) + " leads to itself";
      }
      [[fallthrough]];
    case 2:
      if (!active.empty()) {
        // An active record turned into a released slot that leads to itself,
        // made the head.
        std::uint32_t slot = rng.pick(active);
        b[slot] = 0xFF;
        put_u32(b.data() + slot + 1, slot);
        // The old head is overwritten, so slots that were on the chain before can no longer be
        // reached from the header.
        put_u32(b.data() + 24, slot);
        return f.name + " released chain: active slot " + std::to_string(slot) + " marked, leads to itself, made the head";
      }
      [[fallthrough]];
    case 3:
      if (!active.empty()) {
        std::uint32_t slot = rng.pick(active);
        // Unlike case 2, the slot keeps its first byte, so the head now leads to a record that is
        // not marked as released.
        put_u32(b.data() + 24, slot);
        return f.name + " released chain: head names the active slot " + std::to_string(slot);
      }
      [[fallthrough]];
    default: {
      // Byte 24 is the chain head in the header; otherwise the link one byte behind a slot's mark
      // is taken.
      std::uint32_t target = chain.empty() ? 24 : rng.pick(chain) + 1;
      std::uint32_t before = get_u32(b.data() + target);
      std::uint32_t after = pick_value(rng, 4, before, length, static_cast<std::uint32_t>(b.size()));
      put_u32(b.data() + target, after);
      return describe(f.name, "released chain link", target, before, after);
    }
  }
}

std::string damage_records(DatabaseImage& image, Rng& rng) {
  if (image.data_files().empty()) return "no data file left";
  FileImage& f = *rng.pick(image.data_files());
  std::vector<std::uint32_t> active = active_slots(f.bytes);
  if (active.empty()) return f.name + ": no active record";
  std::string what = f.name + " first byte 0xFF in records at";
  // One to three draws from the same list; a slot may come up twice and is then named twice. Only
  // the first byte changes, while the entry count and the released chain in the header stay as
  // they were.
  for (std::uint32_t n = 1 + rng.below(3); n > 0; --n) {
    std::uint32_t slot = rng.pick(active);
    f.bytes[slot] = 0xFF;
    what += " " + std::to_string(slot);
  }
  return what;
}

struct Token {
  std::string text;
  std::string after;  // the white space behind it
};

// Splits without losing a byte: text and after of all tokens, joined in order, give the input
// again. For " 12  A" the tokens are an empty text with one space, "12" with two spaces, and "A"
// with nothing behind it.
std::vector<Token> tokens_of(const std::string& text) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  std::string lead;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) lead += text[i++];
  // Leading white space has no token in front of it, so it hangs on one with empty text. After
  // this the loop starts each round on a non-space character and therefore always advances.
  if (!lead.empty()) tokens.push_back({"", lead});
  while (i < text.size()) {
    Token t;
    while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) t.text += text[i++];
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) t.after += text[i++];
    tokens.push_back(t);
  }
  return tokens;
}

std::string damage_parameter_file(DatabaseImage& image, Rng& rng) {
  FileImage* f = image.parameter_file();
  if (f == nullptr) return "no ZK$.P";
  std::vector<Token> tokens = tokens_of(std::string(f->bytes.begin(), f->bytes.end()));
  if (tokens.empty()) return "ZK$.P is empty";
  std::size_t i = rng.below(tokens.size());
  // A copy, because the cases below change the token and the report still needs the old text.
  const std::string before = tokens[i].text;
  std::string what;
  switch (rng.below(6)) {
    case 0:
    case 1: {
      static const std::vector<std::string> numbers = {"0", "-1", "1", "2", "3", "31", "32", "47", "48",
                                                       "49", "50", "51", "64", "65", "99", "128", "511",
                                                       "4096", "32767", "-32768", "65535", "65536",
                                                       "99999999999", "7x", "-"};
      tokens[i].text = rng.chance(20) ? std::to_string(rng.below(2000)) : rng.pick(numbers);
      what = "token " + std::to_string(i) + " '" + before + "' -> '" + tokens[i].text + "'";
      break;
    }
    case 2: {
      static const std::vector<std::string> words = {"X", "NOFILE.DAT", "INVENT.DAT", "INVENT.IDX",
                                                     "CONTROL.DAT", "ZK$.P", "/", "."};
      tokens[i].text = rng.chance(10) ? std::string(600, 'W') : rng.pick(words);
      // The replacement may be 600 characters long, so the report shows at most its first 20.
      what = "token " + std::to_string(i) + " '" + before + "' -> '" + tokens[i].text.substr(0, 20) + "'";
      break;
    }
    case 3:
      // The white space behind the token stays, so line breaks are kept while the tokens after it
      // on the line move up by one place.
      tokens[i].text.clear();
      what = "token " + std::to_string(i) + " '" + before + "' removed";
      break;
    case 4:
      // The copy goes in front of the token's white space, so "12" becomes "12 12" on the same
      // line and what follows shifts by one place.
      tokens[i].text += " " + before;
      what = "token " + std::to_string(i) + " '" + before + "' doubled";
      break;
    default:
      // Keeps token i and the white space behind it, so the last token leaves the text unchanged.
      tokens.resize(i + 1);
      what = "cut after token " + std::to_string(i) + " '" + before + "'";
      break;
  }
  std::string text;
  for (const Token& t : tokens) text += t.text + t.after;
  f->bytes = to_bytes(text);
  return "ZK$.P " + what;
}

std::string damage_scribble(DatabaseImage& image, Rng& rng) {
  FileImage& f = image.files[rng.below(image.files.size())];
  if (f.bytes.empty()) return f.name + ": empty";
  // Inside the used area of data and index files.
  std::uint64_t end = f.bytes.size();
  // The size check makes byte 28 readable. Adding 1 in 64 bits turns the last used offset into an
  // exclusive end, even for 0xFFFFFFFF, so the range for the draw is never empty.
  if (f.name != "ZK$.P" && end >= file_header_size)
    end = std::min<std::uint64_t>(end, static_cast<std::uint64_t>(get_u32(f.bytes.data() + 28)) + 1);
  std::uint32_t at = rng.below(end);
  std::uint32_t n = 1 + rng.below(16);
  // The start lies in the used area, but the run may continue behind it; only the end of the file
  // stops it.
  for (std::uint32_t i = 0; i < n && at + i < f.bytes.size(); ++i) f.bytes[at + i] = static_cast<std::uint8_t>(rng.next());
  return f.name + " " + std::to_string(n) + " random bytes at " + std::to_string(at);
}

}  // namespace

// Draws one kind and applies it once. If that kind finds no target, the image stays as it is and
// the returned text says why. The meaning of a seed depends on the order and number of draws, so
// adding or moving a case changes the damage that known seeds produce.
std::string apply_random_damage(DatabaseImage& image, Rng& rng) {
  // Weighted toward the index nodes and headers, where most of the code that
  // trusts file contents lies.
  switch (rng.below(20)) {
    case 0: case 1: case 2: return damage_data_header(image, rng);
    case 3: case 4: case 5: case 6: return damage_index_header(image, rng);
    case 7: case 8: case 9: case 10: case 11: return damage_node(image, rng);
    case 12: return damage_truncate(image, rng);
    case 13: case 14: return damage_chain(image, rng);
    case 15: return damage_records(image, rng);
    case 16: case 17: return damage_parameter_file(image, rng);
    default: return damage_scribble(image, rng);
  }
}
