#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "file/control_block.h"
#include "file/node_pool_index.h"

namespace {

// What node_get's index must answer: the first slot from slot 0 that holds
// the node.
NodeBuffer* first_holder(FileNumber file, std::uint32_t position) {
  for (int i = 0; i < node_buffer_count; ++i)
    if (node_pool[i].file_number == file && node_pool[i].node_position == position) return &node_pool[i];
  return nullptr;
}

// Slots filled, refilled and dropped at random among a few files and a few
// positions, so that keys collide in the table, runs overlap and wrap, the
// same node sits in two slots, and entries leave from the middle of runs.
// After every change each key must be found exactly where a scan finds it.
TEST(NodePoolIndex, FindsWhatAScanFindsThroughFillsReusesAndDrops) {
  for (const std::int16_t slots : {3, 5, 64}) {
    ASSERT_EQ(file_layer_init(slots, 4, 1), 0);
    std::mt19937 random(static_cast<unsigned>(slots));
    const std::uint32_t positions[] = {128, 256, 384, 512, 0xFFFFFFFF, 0x10000 + 128};
    for (int step = 0; step < 20000; ++step) {
      NodeBuffer& slot = node_pool[random() % static_cast<unsigned>(slots)];
      switch (random() % 4) {
        case 0:  // dropped, as after a failed read or a write in shared mode
          slot.file_number = -1;
          slot.node_position = 0xFFFFFFFF;
          break;
        case 1:  // its file closed: the position stays behind
          slot.file_number = -1;
          break;
        default:  // filled or reused for another node
          slot.file_number = static_cast<FileNumber>(random() % 3);
          slot.node_position = positions[random() % 6];
      }
      pool_index_update(&slot);
      for (FileNumber file = 0; file < 3; ++file)
        for (const std::uint32_t position : positions)
          ASSERT_EQ(pool_index_find(file, position), first_holder(file, position))
              << "slots " << slots << " step " << step << " file " << file << " position " << position;
    }
    file_layer_release();
  }
}

// A released and restarted pool starts with an empty index, whatever the
// last one held.
TEST(NodePoolIndex, RestartedPoolHoldsNothing) {
  ASSERT_EQ(file_layer_init(4, 4, 1), 0);
  node_pool[2].file_number = 1;
  node_pool[2].node_position = 128;
  pool_index_update(&node_pool[2]);
  ASSERT_EQ(pool_index_find(1, 128), &node_pool[2]);
  file_layer_release();
  ASSERT_EQ(file_layer_init(8, 4, 1), 0);
  EXPECT_EQ(pool_index_find(1, 128), nullptr);
  EXPECT_EQ(pool_index_find(-1, 0), nullptr);
  file_layer_release();
}

}  // namespace
