// The choice of call for each written file at a flush: which files may only
// have their pages written out, and that a data sync always comes with them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/flush_plan.h"

namespace {

// A file in a case: '-' not written, 'o' written with overwrites only, on a
// file system that overwrites in place, its blocks proven; 'g' the same
// but grown past its synced length; 'h' overwrites only, but its blocks not
// proven (a hole, or no data sync yet); 'f' overwrites only, proven, on a
// file system that does not overwrite in place; 'k' a closed file kept for
// a deferred flush (nothing known of it). A digit after a file names its
// device (1 when none is given).
FlushCandidate candidate(char kind, std::uint64_t device) {
  FlushCandidate file;
  file.device = device;
  if (kind == '-') return file;
  file.written = true;
  if (kind == 'k') return file;
  file.overwrites_in_place = kind != 'f';
  file.allocation_proven = kind != 'h';
  file.within_synced_length = kind != 'g';
  return file;
}

// The calls as a string: '-' none, 'w' write-out, 's' data sync.
std::string plan(const std::string& kinds) {
  std::vector<FlushCandidate> files;
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    const char kind = kinds[i];
    std::uint64_t device = 1;
    if (i + 1 < kinds.size() && kinds[i + 1] >= '0' && kinds[i + 1] <= '9')
      device = static_cast<std::uint64_t>(kinds[++i] - '0');
    files.push_back(candidate(kind, device));
  }
  std::vector<FlushCall> calls(files.size(), FlushCall::write_out);
  plan_flush(files.data(), files.size(), calls.data());
  std::string result;
  for (FlushCall call : calls)
    result += call == FlushCall::none ? '-' : call == FlushCall::write_out ? 'w' : 's';
  return result;
}

TEST(FlushPlan, EachFileGetsTheCallItNeeds) {
  struct Case {
    const char* files;
    const char* calls;
    const char* what;
  };
  const Case cases[] = {
      {"", "", "no files"},
      {"---", "---", "none written"},
      {"o", "s", "one file: its own sync flushes the cache"},
      {"g", "s", "one grown file"},
      {"goo", "sww", "an add: the data file grew, both indexes overwritten"},
      {"ogo", "wsw", "the grown file need not come first"},
      {"ooo", "wws", "overwrites only: the last file written is synced"},
      {"oo-", "ws-", "the last file written, not the last handle"},
      {"-o-o", "-w-s", "unwritten handles between"},
      {"ggo", "ssw", "two grown files"},
      {"ho", "sw", "blocks not proven (a hole, or not yet synced)"},
      {"fo", "sw", "a file system that does not overwrite in place"},
      {"ff", "ss", "no file may be written out"},
      {"ook", "wws", "deferred flush: the kept file is synced and flushes the cache"},
      {"kk", "ss", "only kept files"},
      {"hhh", "sss", "first flush after opening: nothing proven yet"},
      {"g1o2o2", "sws", "a sync empties only its own device's cache"},
      {"g1o2g2", "sws", "a file needing a sync on the other device serves it"},
      {"o1o2", "ss", "one file on each device"},
      {"o2k1", "ss", "a kept file on another device"},
      {"o3o3k3", "wws", "a kept file on the same device"},
  };
  for (const Case& c : cases) EXPECT_EQ(plan(c.files), c.calls) << c.what << " (" << c.files << ")";
}

// Whatever the files and their devices, written-out pages are never left
// without a data sync on their device in the same flush, and no file that
// needs a sync is only written out.
TEST(FlushPlan, NoWriteOutWithoutASyncEveryMix) {
  const std::string kinds = "-oghfk";
  const std::string devices = "12";
  for (char a : kinds)
    for (char b : kinds)
      for (char c : kinds)
        for (char da : devices)
          for (char db : devices)
            for (char dc : devices) {
              const std::string files{a, da, b, db, c, dc};
              const std::string calls = plan(files);
              ASSERT_EQ(calls.size(), 3u) << files;
              for (std::size_t i = 0; i < 3; ++i) {
                const char kind = files[2 * i];
                EXPECT_EQ(calls[i] == '-', kind == '-') << files;
                if (kind != 'o') {
                  EXPECT_NE(calls[i], 'w') << files;
                }
                if (calls[i] != 'w') continue;
                bool synced_there = false;
                for (std::size_t j = 0; j < 3; ++j)
                  synced_there = synced_there || (calls[j] == 's' && files[2 * j + 1] == files[2 * i + 1]);
                EXPECT_TRUE(synced_there) << files;
              }
            }
}

}  // namespace
