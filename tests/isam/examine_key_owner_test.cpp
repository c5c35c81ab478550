// What a tool asks of the open set about its numbers: the data file a key
// indexes, for host indexes and members alike, and -1 for anything else, the
// numbers outside the tables and a closed set included.
#include <gtest/gtest.h>

#include "isam/isam.h"
#include "isam/isam_examine.h"
#include "tests/isam/isam_test_db.h"
#include "tests/support/test_support.h"

namespace {

TEST(InspectKeyOwner, KeysNameTheirDataFileEveryOtherNumberGivesMinusOne) {
  TempDir dir;
  ScopedChdir in_dir{dir.path()};
  shop::create_files(dir.path());
  EXPECT_EQ(inspect_key_owner(shop::item_code), -1) << "no set open";
  ASSERT_EQ(isam_open("ZK$.P"), 0) << isam_status_file;
  const struct {
    FileNumber number;
    FileNumber owner;
  } cases[] = {
      {shop::item_code, shop::items},      {shop::item_name, shop::items},  // a host index and its member
      {shop::item_tag, shop::items},       {shop::item_serial, shop::items},
      {shop::customer_number, shop::customers},
      {shop::items, -1},                   {shop::customers, -1},           // data files
      {7, -1},                             {9, -1},                         // unused numbers of the set
      {-1, -1},                            {50, -1},                        // outside the tables
      {32767, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(inspect_key_owner(c.number), c.owner) << c.number;
  ASSERT_EQ(isam_close(), 0);
  EXPECT_EQ(inspect_key_owner(shop::item_code), -1) << "the set closed";
}

}  // namespace
