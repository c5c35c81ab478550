/*
 * Builds small data files in memory, damages them in known ways and checks what the slot-walking
 * functions report, with no real file opened. A header and a byte vector stand for the file, and a
 * reader callback over the vector is the walks' way to the bytes, so a test can make reads fail
 * from a chosen position. Measuring comes first: it turns the header and the file length into a
 * slot space, which the chain walk and the scan past the used end then take as their bounds. Slot
 * positions are written as slot(n), so expected offsets follow from the layout.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "file/file_header.h"
#include "file/slot_format.h"
#include "file/slot_walk.h"
#include "tests/support/test_support.h"

namespace {

// A data file of 16-byte records in memory: the first slot at 128, slots
// 128, 144, 160, ... Every slot holds an active record unless released.
constexpr std::uint16_t length = 16;
constexpr std::uint32_t first = 128;
// Slot n begins at 128 + 16n, so slot(4) is 192. Given a slot count instead of an index, it yields
// the end of the last slot: six slots end at slot(6) = 224, which serves as the file length, with
// 223 as the last used byte.
constexpr std::uint32_t slot(std::uint32_t n) { return first + n * length; }

struct Image {
  FileHeader header;
  Bytes bytes;
  std::uint64_t unreadable_from = UINT64_MAX;  // reads reaching here fail

  // The header exists only as the struct; the 128 bytes before the first slot are plain filler. A
  // test that wants the used end and the file length to disagree changes the header afterwards.
  explicit Image(std::uint32_t slots) : bytes(slot(slots), 0x41) {
    header.format_word = expected_format;
    header.record_length = length;
    header.last_used_byte = static_cast<std::int32_t>(slot(slots)) - 1;
    header.physical_end = static_cast<std::uint32_t>(header.last_used_byte);
    header.entry_count = slots;
  }
  // Releases slot n with the given link, as data_release_record writes it.
  void release(std::uint32_t n, RecordOffset next) {
    // The chain head is not touched here, so a test must set deleted_chain_head itself or the slot
    // stays off the chain. The entry count drops on each call, so releasing one slot twice would
    // count it twice.
    encode_released_slot(bytes.data() + slot(n), next);
    --header.entry_count;
  }
  SlotBytesReader reader() const {
    // The callback captures this image by pointer: it sees later changes to the bytes and to
    // unreadable_from, and must not outlive the image.
    return [this](std::uint64_t position, std::uint8_t* buffer, std::size_t count) {
      // A read fails as a whole, with nothing copied, when its end passes either bound. With
      // unreadable_from at 162, a read ending at byte 162 (exclusive) succeeds and one of four
      // bytes from 160 fails.
      if (position + count > bytes.size() || position + count > unreadable_from) return false;
      std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(position),
                bytes.begin() + static_cast<std::ptrdiff_t>(position + count), buffer);
      return true;
    };
  }
  RecordSpaceFindings examine() const { return examine_record_space(header, bytes.size(), reader()); }
};

TEST(SlotWalk, ASoundChainIsFollowedWholeAndEveryReleasedSlotIsOnIt) {
  Image image(6);
  // The chain is built from its tail: slot 1 ends it with link 0, slot 4 links to slot 1, and the
  // head names slot 4. Two releases bring the count from 6 to 4, matching the four active slots
  // expected below.
  image.release(1, 0);
  image.release(4, slot(1));
  image.header.deleted_chain_head = slot(4);
  const RecordSpaceFindings found = image.examine();
  EXPECT_EQ(found.measure.space.slot_count, 6u);
  EXPECT_EQ(found.chain.fault, LinkFault::none);
  EXPECT_EQ(found.chain.length, 2u);
  EXPECT_TRUE(found.off_chain.empty());
  EXPECT_FALSE(found.count_disagrees);
  EXPECT_EQ(found.scan.active, (std::vector<RecordOffset>{slot(0), slot(2), slot(3), slot(5)}));

  // The visitor sees the chain in order and may stop it.
  std::vector<RecordOffset> seen;
  // The null argument means no marks from a scan are supplied. Returning false stops the walk
  // after the first visit, so one pair is seen: slot 4 and its link, slot 1.
  const ChainWalk walk = walk_released_chain(found.measure.space, slot(4), image.reader(), nullptr,
                                             [&](RecordOffset at, RecordOffset next) {
                                               seen.push_back(at);
                                               seen.push_back(next);
                                               return false;
                                             });
  EXPECT_TRUE(walk.stopped);
  EXPECT_EQ(seen, (std::vector<RecordOffset>{slot(4), slot(1)}));

  // A chain of every slot is as long as the slots, no longer: read link by
  // link it is sound.
  Image full(3);
  // Slot 2 leads to 1 and then 0, three links for three slots. A loop guard that refused at the
  // slot count, and not beyond it, would wrongly reject this chain.
  full.release(0, 0);
  full.release(1, slot(0));
  full.release(2, slot(1));
  const ChainWalk whole = walk_released_chain(measure_slot_space(full.header, full.bytes.size()).space, slot(2),
                                              full.reader());
  EXPECT_EQ(whole.fault, LinkFault::none);
  EXPECT_EQ(whole.length, 3u);
}

// Each damage of the chain, found the same with the slots' marks known from
// a scan (check, repair) and with the marks read link by link (the library).
TEST(SlotWalk, EveryDamagedLinkIsFoundWhereItLies) {
  struct Case {
    const char* what;
    std::function<void(Image&)> damage;
    LinkFault with_scan;
    LinkFault link_by_link;
    // The slot whose link is bad, or 0 when the bad link is the head in the header.
    RecordOffset holder;
    RecordOffset link;
  };
  const std::vector<Case> cases = {
      {"head in the header", [](Image& i) { i.header.deleted_chain_head = 64; }, LinkFault::before_first_slot,
       LinkFault::before_first_slot, 0, 64},
      {"link past the used slots", [](Image& i) { i.release(2, slot(6)); }, LinkFault::past_last_slot,
       LinkFault::past_last_slot, slot(2), slot(6)},
      {"link inside a slot", [](Image& i) { i.release(2, slot(1) + 3); }, LinkFault::off_slot_boundary,
       LinkFault::off_slot_boundary, slot(2), slot(1) + 3},
      {"link to an active record", [](Image& i) { i.release(2, slot(3)); }, LinkFault::active_record,
       LinkFault::active_record, slot(2), slot(3)},
      {"a loop", [](Image& i) {
         // Slot 2 leads to 1 and back to 2. With marks the walk names the link from slot 1 that
         // returns; without them it can only notice more links than slots.
         i.release(1, slot(2));
         i.release(2, slot(1));
       },
       LinkFault::already_on_chain, LinkFault::longer_than_slots, slot(1), slot(2)},
      {"a slot that cannot be read", [](Image& i) {
         i.release(2, 0);
         // The limit is 162, two bytes into slot 2, so reading its link fails. The holder is 0
         // because the head is what led there.
         i.unreadable_from = slot(2) + 2;
       },
       LinkFault::unreadable, LinkFault::unreadable, 0, slot(2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Image image(6);
    // Set before the damage runs, so that a case can replace the head, as the first one does.
    image.header.deleted_chain_head = slot(2);
    c.damage(image);
    // The scan reads every slot; only the chain's own read may fail.
    std::vector<std::uint8_t> released(6, 0);
    // Marks come straight from the bytes, past the reader, so the unreadable slot still counts as
    // released and the walk gets as far as reading its link.
    for (std::uint32_t n = 0; n < 6; ++n) released[n] = slot_is_released(image.bytes.data() + slot(n)) ? 1 : 0;
    const SlotSpace space = measure_slot_space(image.header, image.bytes.size()).space;
    const ChainWalk scanned = walk_released_chain(space, image.header.deleted_chain_head, image.reader(), &released);
    EXPECT_EQ(scanned.fault, c.with_scan);
    EXPECT_EQ(scanned.holder, c.holder);
    EXPECT_EQ(scanned.link, c.link);
    const ChainWalk read = walk_released_chain(space, image.header.deleted_chain_head, image.reader());
    EXPECT_EQ(read.fault, c.link_by_link);
    // A loop found by length has no single guilty link, so holder and link are compared for the
    // other faults only.
    if (c.link_by_link != LinkFault::longer_than_slots) {
      EXPECT_EQ(read.holder, c.holder);
      EXPECT_EQ(read.link, c.link);
    }
  }
}

TEST(SlotWalk, ReleasedSlotsOffTheChainAndAWrongCountAreNamed) {
  Image image(5);
  image.release(0, 0);
  // Both released slots have link 0, so the chain from slot 3 ends at once and never reaches slot
  // 0. The count is then forced to 4 although three slots are active.
  image.release(3, 0);
  image.header.deleted_chain_head = slot(3);
  image.header.entry_count = 4;
  const RecordSpaceFindings found = image.examine();
  EXPECT_EQ(found.chain.fault, LinkFault::none);
  EXPECT_EQ(found.off_chain, (std::vector<RecordOffset>{slot(0)}));
  EXPECT_TRUE(found.count_disagrees);
  EXPECT_EQ(found.scan.released_count, 2u);
}

// The used end against the slots and the file's length.
TEST(SlotWalk, TheUsedEndIsMeasuredAgainstTheSlotsAndTheFile) {
  struct Case {
    const char* what;
    std::int32_t last_used_byte;
    std::uint64_t file_length;
    // Whole slots usable by a walk, bounded by both the used end and the file. For "past the file"
    // the header claims 8 slots, but 199 bytes hold (199 - 128) / 16 = 4, with 7 bytes left over,
    // so the result is 4.
    std::uint64_t slots;
    bool before_first, off_boundary, past_file;
    std::uint64_t file_slots, piece;
  };
  const std::vector<Case> cases = {
      {"sound", static_cast<std::int32_t>(slot(4)) - 1, slot(4), 4, false, false, false, 4, 0},
      {"no slot yet", first - 1, first, 0, false, false, false, 0, 0},
      {"before the first slot", 100, slot(4), 0, true, false, false, 4, 0},
      {"inside a slot", static_cast<std::int32_t>(slot(3)) + 5, slot(4), 3, false, true, false, 4, 0},
      {"past the file", static_cast<std::int32_t>(slot(8)) - 1, slot(4) + 7, 4, false, false, true, 4, 7},
      {"past the file and off a boundary", static_cast<std::int32_t>(slot(8)) + 2, slot(2), 2, false, true, true, 2, 0},
      {"a piece of a slot at the end", static_cast<std::int32_t>(slot(2)) - 1, slot(3) + 9, 2, false, false, false, 3,
       9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FileHeader header;
    header.record_length = length;
    header.last_used_byte = c.last_used_byte;
    const SlotSpaceMeasure measure = measure_slot_space(header, c.file_length);
    EXPECT_EQ(measure.space.first_slot, first);
    EXPECT_EQ(measure.space.slot_count, c.slots);
    EXPECT_EQ(measure.used_end_before_first_slot, c.before_first);
    EXPECT_EQ(measure.used_end_off_boundary, c.off_boundary);
    EXPECT_EQ(measure.used_end_past_file, c.past_file);
    EXPECT_EQ(measure.file_slots, c.file_slots);
    EXPECT_EQ(measure.bytes_past_last_whole_slot, c.piece);
  }
  // A link may name only a slot that lies whole inside the used area.
  FileHeader header;
  header.record_length = length;
  // The used area ends at byte 181, inside slot 3 (176 to 191). Slot 2 is the last whole one, and
  // a link to slot 3 is refused even though its first bytes are in use.
  header.last_used_byte = static_cast<std::int32_t>(slot(3)) + 5;
  const SlotSpace space = measure_slot_space(header).space;
  EXPECT_EQ(where_link_lands(space, slot(2)), LinkFault::none);
  EXPECT_EQ(where_link_lands(space, slot(3)), LinkFault::past_last_slot);
  EXPECT_EQ(space.slot_of(slot(2)), 2);
  EXPECT_EQ(space.slot_of(slot(2) + 1), -1);
  EXPECT_EQ(space.slot_of(0x80000000u), -1);
  // A record length of zero must give no slots, since dividing by it would be undefined.
  header.record_length = 0;
  EXPECT_EQ(measure_slot_space(header, 4096).space.slot_count, 0u);
}

TEST(SlotWalk, PastTheUsedEndOnlyThePrefillByteIsExpected) {
  Image image(6);
  image.header.last_used_byte = static_cast<std::int32_t>(slot(2)) - 1;
  std::fill(image.bytes.begin() + slot(2), image.bytes.end(), prefill_byte);
  const SlotSpace space = measure_slot_space(image.header, image.bytes.size()).space;
  PastUsedEnd past = scan_past_used_end(space, image.bytes.size(), image.reader());
  EXPECT_FALSE(past.other_bytes);
  EXPECT_TRUE(past.looking_active.empty());

  image.bytes[slot(4)] = 7;      // a slot that looks active
  // A slot looks active by its first byte alone, so this stray byte counts among the other bytes
  // without listing slot 3.
  image.bytes[slot(3) + 9] = 0;  // a byte inside a released one
  image.bytes[slot(5)] = 8;      // a slot start whose slot the end cuts off
  // The length passed is 212, leaving four bytes of slot 5. Being incomplete, it is not listed,
  // and slot 4 is the one entry.
  past = scan_past_used_end(space, slot(5) + 4, image.reader());
  EXPECT_TRUE(past.other_bytes);
  ASSERT_EQ(past.looking_active.size(), 1u);
  EXPECT_EQ(past.looking_active[0].offset, slot(4));
  EXPECT_EQ(past.looking_active[0].first_byte, 7);

  image.unreadable_from = slot(3);
  past = scan_past_used_end(space, image.bytes.size(), image.reader());
  EXPECT_TRUE(past.unreadable);
  // Slot 2 ends exactly at the limit and could be read alone; the position reported is where the
  // failing read began, not the first unreadable byte.
  EXPECT_EQ(past.unreadable_at, slot(2));
}

TEST(SlotWalk, AScanThatCannotReadEndsWhereItStopped) {
  Image image(4);
  image.release(1, 0);
  image.unreadable_from = slot(2);
  const RecordSpaceFindings found = image.examine();
  EXPECT_TRUE(found.scan.unreadable);
  // Slots 0 and 1 lie before the limit, yet the failed read began at slot 0, so nothing of it is
  // kept and the scanned space holds no slots.
  EXPECT_EQ(found.scan.unreadable_at, slot(0));
  EXPECT_EQ(found.scanned.slot_count, 0u);
}

}  // namespace
